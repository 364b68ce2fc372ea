/*
 * Converts between NetAddress and the system's socket addresses and texts. ToSystem and FromSystem
 * are the two directions for sockaddr data, and both go through a local sockaddr_in or
 * sockaddr_in6 that is copied bytewise. ParseAddressText tries IPv4 first and then IPv6 with an
 * optional %scope, and ScopeName turns such a scope back into text. No state is kept between
 * calls.
 */
#include "engine/platform/Addresses.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>

namespace Platform {

socklen_t ToSystem(const NetAddress& address, uint16_t port, sockaddr_storage& system)
{
    // Cleared before the family is known, so the caller gets zeroed storage even when the result
    // is 0.
    system = {};
    if (address.IsV4()) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        // Only the port is swapped here: the address bytes are already stored in network order.
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, address.Bytes.data(), 4);
        std::memcpy(&system, &v4, sizeof v4);
        return sizeof v4;
    }
    if (address.IsV6()) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&v6.sin6_addr, address.Bytes.data(), 16);
        v6.sin6_scope_id = address.Scope;
        std::memcpy(&system, &v6, sizeof v6);
        return sizeof v6;
    }
    return 0;
}

NetAddress FromSystem(const sockaddr* system)
{
    // Copied out by its family's size: the system's storage may be no larger than that.
    if (system != nullptr && system->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, system, sizeof v4);
        // The address stays in network order while the port becomes a host number: port bytes 0x00
        // 0x50 give 80.
        return NetAddress::V4(v4.sin_addr.s_addr, ntohs(v4.sin_port));
    }
    if (system != nullptr && system->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, system, sizeof v6);
        std::array<uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        return NetAddress::V6(bytes, v6.sin6_scope_id, ntohs(v6.sin6_port));
    }
    return NetAddress{};
}

std::optional<NetAddress> ParseAddressText(std::string_view text)
{
    // inet_pton reads a C string: a zero byte inside would cut the text short.
    if (text.empty() || text.size() > 255 || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const size_t percent = text.find('%');
    // Without a '%' the position is npos, and substr then takes the whole text.
    const std::string address(text.substr(0, percent));
    if (percent == std::string_view::npos) {
        in_addr v4{};
        if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
            return NetAddress::V4(uint32_t(v4.s_addr));
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return std::nullopt;
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = v6.s6_addr[i];
    uint32_t scope = 0;
    if (percent != std::string_view::npos) {
        const std::string_view name = text.substr(percent + 1);
        // The digits must fill the whole name to count as an index: "2" is interface 2, while "2x"
        // and "eth0" are looked up as names. An unknown name gives 0, which is refused below.
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), scope);
        if (error != std::errc() || end != name.data() + name.size())
            scope = if_nametoindex(std::string(name).c_str());
        // A scope only where it means something, and only one of an interface there is.
        char known[IF_NAMESIZE];
        if (scope == 0 || if_indextoname(scope, known) == nullptr || !NetAddress::V6(bytes).IsLinkLocal())
            return std::nullopt;
    }
    // A mapped address gives the IPv4 address it stands for.
    return NetAddress::V6(bytes, scope);
}

std::string ScopeName(uint32_t scope)
{
    char name[IF_NAMESIZE] = {};
    return if_indextoname(scope, name) != nullptr ? std::string(name) : std::to_string(scope);
}

}  // namespace Platform
