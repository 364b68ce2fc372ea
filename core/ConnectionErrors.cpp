/*
 * Sorts error codes by comparing them with two fixed sets; a code outside a set, 0 included,
 * yields false.
 */
#include "core/ConnectionErrors.h"

#include "engine/ErrorTable.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint32_t OnlyThisConnection[] = {
    WSA_INVALID_PARAMETER, WSAESHUTDOWN,   WSAECONNRESET, WSAECONNABORTED, WSAENOTCONN,
    WSAENETUNREACH,        WSAEHOSTUNREACH, WSAEHOSTDOWN, WSAETIMEDOUT,   WSAENETRESET,
};

}  // namespace

bool EndsItsConnectionOrdinarily(uint32_t code)
{
    // Neither set contains the other: a refusal counts only here, a timeout only in the table
    // above.
    return code == WSAECONNABORTED || code == WSAECONNRESET || code == WSAESHUTDOWN || code == WSAECONNREFUSED;
}

bool ConcernsOnlyItsConnection(uint32_t code)
{
    return std::find(std::begin(OnlyThisConnection), std::end(OnlyThisConnection), code) !=
           std::end(OnlyThisConnection);
}
