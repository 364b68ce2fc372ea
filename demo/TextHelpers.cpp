/*
 * Turns raw values into text for display: an address, an error code and a counted block of bytes.
 * FormatError joins the name that NameOf finds in a sorted table with the explanation the platform
 * layer supplies, or with a fixed sentence when there is none. No state is kept between calls.
 */
#include "demo/TextHelpers.h"

#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct ErrorName {
    uint32_t Code;
    const char* Name;
};

// The Windows Sockets 2 names, in code order (FormatError searches it by halves).
constexpr ErrorName ErrorNames[] = {
    {6, "WSA_INVALID_HANDLE"},
    {8, "WSA_NOT_ENOUGH_MEMORY"},
    {87, "WSA_INVALID_PARAMETER"},
    {995, "WSA_OPERATION_ABORTED"},
    {996, "WSA_IO_INCOMPLETE"},
    {997, "WSA_IO_PENDING"},
    {10004, "WSAEINTR"},
    {10009, "WSAEBADF"},
    {10013, "WSAEACCES"},
    {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},
    {10024, "WSAEMFILE"},
    {10035, "WSAEWOULDBLOCK"},
    {10036, "WSAEINPROGRESS"},
    {10037, "WSAEALREADY"},
    {10038, "WSAENOTSOCK"},
    {10039, "WSAEDESTADDRREQ"},
    {10040, "WSAEMSGSIZE"},
    {10041, "WSAEPROTOTYPE"},
    {10042, "WSAENOPROTOOPT"},
    {10043, "WSAEPROTONOSUPPORT"},
    {10044, "WSAESOCKTNOSUPPORT"},
    {10045, "WSAEOPNOTSUPP"},
    {10046, "WSAEPFNOSUPPORT"},
    {10047, "WSAEAFNOSUPPORT"},
    {10048, "WSAEADDRINUSE"},
    {10049, "WSAEADDRNOTAVAIL"},
    {10050, "WSAENETDOWN"},
    {10051, "WSAENETUNREACH"},
    {10052, "WSAENETRESET"},
    {10053, "WSAECONNABORTED"},
    {10054, "WSAECONNRESET"},
    {10055, "WSAENOBUFS"},
    {10056, "WSAEISCONN"},
    {10057, "WSAENOTCONN"},
    {10058, "WSAESHUTDOWN"},
    {10059, "WSAETOOMANYREFS"},
    {10060, "WSAETIMEDOUT"},
    {10061, "WSAECONNREFUSED"},
    {10062, "WSAELOOP"},
    {10063, "WSAENAMETOOLONG"},
    {10064, "WSAEHOSTDOWN"},
    {10065, "WSAEHOSTUNREACH"},
    {10066, "WSAENOTEMPTY"},
    {10067, "WSAEPROCLIM"},
    {10068, "WSAEUSERS"},
    {10069, "WSAEDQUOT"},
    {10070, "WSAESTALE"},
    {10071, "WSAEREMOTE"},
    {10091, "WSASYSNOTREADY"},
    {10092, "WSAVERNOTSUPPORTED"},
    {10093, "WSANOTINITIALISED"},
    {10101, "WSAEDISCON"},
    {10102, "WSAENOMORE"},
    {10103, "WSAECANCELLED"},
    {10104, "WSAEINVALIDPROCTABLE"},
    {10105, "WSAEINVALIDPROVIDER"},
    {10106, "WSAEPROVIDERFAILEDINIT"},
    {10107, "WSASYSCALLFAILURE"},
    {10108, "WSASERVICE_NOT_FOUND"},
    {10109, "WSATYPE_NOT_FOUND"},
    {10110, "WSA_E_NO_MORE"},
    {10111, "WSA_E_CANCELLED"},
    {10112, "WSAEREFUSED"},
    {11001, "WSAHOST_NOT_FOUND"},
    {11002, "WSATRY_AGAIN"},
    {11003, "WSANO_RECOVERY"},
    {11004, "WSANO_DATA"},
};

static_assert(std::size(ErrorNames) == 68);
// Equal codes would pass this check; the search would then find the first of them and never the
// second.
static_assert(std::is_sorted(std::begin(ErrorNames), std::end(ErrorNames),
                             [](const ErrorName& a, const ErrorName& b) { return a.Code < b.Code; }));

// The room the system's explanation gets, terminator included.
constexpr size_t ExplanationSize = 1000;

std::string NameOf(uint32_t code)
{
    // The search yields the first row whose code is not below the wanted one, which need not be a
    // match: 10005 lands on the row of 10009, and 20000 runs off the end. Hence both tests before
    // the row is used; any other code is shown as its number.
    const ErrorName* entry = std::lower_bound(
        std::begin(ErrorNames), std::end(ErrorNames), code,
        [](const ErrorName& name, uint32_t wanted) { return name.Code < wanted; });
    if (entry != std::end(ErrorNames) && entry->Code == code)
        return entry->Name;
    char name[32];
    std::snprintf(name, sizeof name, "Code %u", code);
    return name;
}

}  // namespace

std::string FormatIp(uint32_t address)
{
    // The bytes are taken in memory order, so an address in network order needs no swap on any
    // host: 192, 168, 0, 1 in memory prints as 192.168.0.1.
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
    // The buffer starts uninitialised, so it is read only when the call reports success.
    if (Platform::ExplainErrorCode(code, explanation, sizeof explanation)) {
        text += ": ";
        text += explanation;
    } else {
        text += ": Windows has no explanation for this error";
    }
    // Strips line ends and blanks that the explanation may bring along, so callers can embed the
    // text in a line of their own.
    const size_t end = text.find_last_not_of(" \t\r\n\v\f");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

std::string BytesToString(const void* data, uint32_t length)
{
    // Leaves before data is looked at, so a null pointer is fine with length 0.
    if (length == 0)
        return {};
    // The explicit length keeps zero bytes inside the data instead of ending the string at the
    // first.
    return std::string(static_cast<const char*>(data), length);
}
