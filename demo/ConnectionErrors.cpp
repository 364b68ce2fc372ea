/*
 * Sorts error codes into those that affect a single connection and the rest, by looking them up in
 * a fixed list.
 */
#include "demo/ConnectionErrors.h"

#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr uint32_t WSAENETUNREACH = 10051;
constexpr uint32_t WSAENETRESET = 10052;
constexpr uint32_t WSAETIMEDOUT = 10060;
constexpr uint32_t WSAEHOSTDOWN = 10064;
constexpr uint32_t WSAEHOSTUNREACH = 10065;

constexpr uint32_t OnlyThisConnection[] = {
    WSA_INVALID_PARAMETER, WSAESHUTDOWN,   WSAECONNRESET, WSAECONNABORTED, WSAENOTCONN,
    WSAENETUNREACH,        WSAEHOSTUNREACH, WSAEHOSTDOWN, WSAETIMEDOUT,   WSAENETRESET,
};

}  // namespace

bool ConcernsOnlyItsConnection(uint32_t code)
{
    // A code not in the list gives false, so an unknown error counts as wider than one connection;
    // 10060 gives true.
    return std::find(std::begin(OnlyThisConnection), std::end(OnlyThisConnection), code) !=
           std::end(OnlyThisConnection);
}
