/*
 * Turns raw addresses, error codes and byte ranges into display strings; FormatError joins a name
 * from the error table with the system's explanation.
 */
#include "core/TextHelpers.h"

#include "engine/ErrorTable.h"

#include <cstdio>
#include <cstring>

namespace {

// The room the system's explanation gets, terminator included.
constexpr size_t ExplanationSize = 1000;

std::string NameOf(uint32_t code)
{
    // A row may exist without a name; both cases fall through to the numeric form, so 12345
    // without a name gives "Code 12345".
    if (const ErrorRow* row = FindErrorRow(code); row != nullptr && row->Name != nullptr)
        return row->Name;
    char name[32];
    std::snprintf(name, sizeof name, "Code %u", code);
    return name;
}

}  // namespace

std::string FormatIp(uint32_t address)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string FormatError(uint32_t code)
{
    std::string text = NameOf(code);
    char explanation[ExplanationSize];
    if (ExplainError(code, explanation, sizeof explanation)) {
        text += ": ";
        text += explanation;
    } else {
        text += ": Windows has no explanation for this error";
    }
    return text;  // ExplainError has trimmed the explanation already
}

std::string BytesToString(const void* data, uint32_t length)
{
    // Returns before data is used, so a null pointer is fine with length 0.
    if (length == 0)
        return {};
    return std::string(static_cast<const char*>(data), length);
}
