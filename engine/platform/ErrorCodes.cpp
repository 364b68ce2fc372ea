/*
 * Translates system errors by scanning the rows of one shared table from the front, so the first
 * row that lists a value decides its code, and a fixed fallback answers when none does.
 */
#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <iterator>
#include <netdb.h>
#include <string.h>

namespace Platform {
namespace {

// Whether a list of the table holds value; 0 marks the unused places and is never listed.
bool Lists(const int (&values)[2], int value)
{
    return value != 0 && std::find(std::begin(values), std::end(values), value) != std::end(values);
}

}  // namespace

uint32_t WinsockCodeFromErrno(int error)
{
    for (const ErrorRow& row : ErrorRows())
        if (Lists(row.Errnos, error))
            return row.Code;
    return WSASYSCALLFAILURE;
}

uint32_t WinsockCodeFromResolverError(int resolverError, int error)
{
    // EAI_SYSTEM only says that the cause is in errno, so the table's errno lists decide here, not
    // its resolver lists.
    if (resolverError == EAI_SYSTEM)
        return WinsockCodeFromErrno(error);
    for (const ErrorRow& row : ErrorRows())
        if (Lists(row.ResolverErrors, resolverError))
            return row.Code;
    return WSANO_RECOVERY;
}

const char* ErrnoText(int error, char* buffer, size_t size)
{
    return strerror_r(error, buffer, size);
}

const char* ResolverErrorText(int resolverError)
{
    return gai_strerror(resolverError);
}

}  // namespace Platform
