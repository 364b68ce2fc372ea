#include "engine/platform/LocalAddresses.h"

#include "engine/platform/Addresses.h"
#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <optional>

namespace Platform {
namespace {

struct InterfaceListFree {
    void operator()(ifaddrs* interfaces) const { freeifaddrs(interfaces); }
};

std::optional<NetAddress> AddressOf(const ifaddrs& entry)
{
    if ((entry.ifa_flags & IFF_UP) == 0)
        return std::nullopt;
    NetAddress address = FromSystem(entry.ifa_addr);
    if (address.Kind == NetAddress::Family::None)
        return std::nullopt;
    // Only a link-local address needs its interface to mean anything.
    if (!address.IsLinkLocal())
        address.Scope = 0;
    else if (address.Scope == 0)
        address.Scope = if_nametoindex(entry.ifa_name);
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
