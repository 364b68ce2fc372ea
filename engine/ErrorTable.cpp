#include "engine/ErrorTable.h"

#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <netdb.h>

namespace {

// Turns a parenthesised list into an initializer: (EMFILE, ENFILE) becomes {EMFILE, ENFILE}. An
// empty list becomes {}, which fills both places with 0, the mark for unused.
#define ENGINE_ERROR_VALUES(...) {__VA_ARGS__}
#define ENGINE_NAMED_ROW(Constant, Code, Errnos, ResolverErrors, Explanation) \
    {Constant, #Constant, ENGINE_ERROR_VALUES Errnos, ENGINE_ERROR_VALUES ResolverErrors, Explanation},
#define ENGINE_UNNAMED_ROW(Constant, Code, Errnos, ResolverErrors, Explanation) \
    {Constant, nullptr, ENGINE_ERROR_VALUES Errnos, ENGINE_ERROR_VALUES ResolverErrors, Explanation},

constexpr ErrorRow Rows[] = {ENGINE_ERROR_TABLE(ENGINE_NAMED_ROW, ENGINE_UNNAMED_ROW)};

#undef ENGINE_UNNAMED_ROW
#undef ENGINE_NAMED_ROW
#undef ENGINE_ERROR_VALUES

// FindErrorRow searches by halves.
static_assert(std::is_sorted(std::begin(Rows), std::end(Rows),
                             [](const ErrorRow& a, const ErrorRow& b) { return a.Code < b.Code; }));
// The Windows Sockets 2 names FormatError knows, and beyond them the TLS layer's SEC_E ones.
constexpr uint32_t FirstTlsCode = 0x80000000;
static_assert(std::count_if(std::begin(Rows), std::end(Rows),
                            [](const ErrorRow& row) { return row.Name && row.Code < FirstTlsCode; }) == 68);
static_assert(std::count_if(std::begin(Rows), std::end(Rows),
                            [](const ErrorRow& row) { return row.Name && row.Code >= FirstTlsCode; }) == 8);

// The room the system's text gets, terminator included.
constexpr size_t SystemTextSize = 1024;

bool CopyTrimmed(const char* text, char* buffer, size_t size)
{
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\r\n\v\f", text[length - 1]) != nullptr)
        --length;
    // Text that does not fit is refused, not cut: 10 characters need a size of at least 11. Text
    // of white space alone counts as none.
    if (length == 0 || length >= size)
        return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

}  // namespace

std::span<const ErrorRow> ErrorRows()
{
    return Rows;
}

const ErrorRow* FindErrorRow(uint32_t code)
{
    const ErrorRow* row = std::lower_bound(std::begin(Rows), std::end(Rows), code,
                                           [](const ErrorRow& entry, uint32_t wanted) { return entry.Code < wanted; });
    // The end test comes first because a code above the last row leaves nothing to dereference.
    return row != std::end(Rows) && row->Code == code ? row : nullptr;
}

bool ExplainError(uint32_t code, char* buffer, size_t size)
{
    const ErrorRow* row = FindErrorRow(code);
    if (size == 0 || row == nullptr)
        return false;
    if (row->Explanation != nullptr)
        return CopyTrimmed(row->Explanation, buffer, size);
    // Only the first errno supplies the text, so WSAEACCES is explained by EACCES even when EPERM
    // was the cause.
    if (row->Errnos[0] != 0) {
        char text[SystemTextSize];
        return CopyTrimmed(Platform::ErrnoText(row->Errnos[0], text, sizeof text), buffer, size);
    }
    if (row->ResolverErrors[0] != 0)
        return CopyTrimmed(Platform::ResolverErrorText(row->ResolverErrors[0]), buffer, size);
    return false;
}

bool IsResourceShortage(uint32_t code)
{
    // By the table, WSAEMFILE also covers ENFILE, and WSAENOBUFS also covers ENOMEM.
    return code == WSAEMFILE || code == WSAENOBUFS || code == WSA_NOT_ENOUGH_MEMORY;
}

bool IsFamilyUnavailable(uint32_t code)
{
    return code == WSAEAFNOSUPPORT || code == WSAEPFNOSUPPORT || code == WSAEPROTONOSUPPORT;
}
