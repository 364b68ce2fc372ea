#include "engine/platform/LocalAddresses.h"

#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>

namespace Platform {
namespace {

struct InterfaceListFree {
    void operator()(ifaddrs* interfaces) const { freeifaddrs(interfaces); }
};

std::optional<NetAddress> AddressOf(const ifaddrs& entry)
{
    if (entry.ifa_addr == nullptr || (entry.ifa_flags & IFF_UP) == 0)
        return std::nullopt;
    if (entry.ifa_addr->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, entry.ifa_addr, sizeof v4);
        return NetAddress::V4(uint32_t(v4.sin_addr.s_addr));
    }
    if (entry.ifa_addr->sa_family != AF_INET6)
        return std::nullopt;
    sockaddr_in6 v6{};
    std::memcpy(&v6, entry.ifa_addr, sizeof v6);
    std::array<uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    NetAddress address = NetAddress::V6(bytes);
    // Only a link-local address needs its interface to mean anything.
    if (address.IsLinkLocal())
        address.Scope = v6.sin6_scope_id != 0 ? v6.sin6_scope_id : if_nametoindex(entry.ifa_name);
    return address;
}

// The group an address is listed in: the others before loopback, IPv4 before IPv6.
int GroupOf(const NetAddress& address)
{
    return (address.IsLoopback() ? 2 : 0) + (address.IsV6() ? 1 : 0);
}

}  // namespace

uint32_t ListLocalAddresses(std::vector<NetAddress>& list)
{
    list.clear();
    ifaddrs* first = nullptr;
    if (getifaddrs(&first) != 0)
        return WinsockCodeFromErrno(errno);
    const std::unique_ptr<ifaddrs, InterfaceListFree> interfaces(first);
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        // The same address on two interfaces (a service address on lo and eth0) is one.
        const std::optional<NetAddress> address = AddressOf(*entry);
        if (address && std::find(list.begin(), list.end(), *address) == list.end())
            list.push_back(*address);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const NetAddress& a, const NetAddress& b) { return GroupOf(a) < GroupOf(b); });
    return 0;
}

}  // namespace Platform
