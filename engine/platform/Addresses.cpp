#include "engine/platform/Addresses.h"

#include <arpa/inet.h>
#include <charconv>
#include <net/if.h>

namespace Platform {

std::optional<NetAddress> ParseAddressText(std::string_view text)
{
    // inet_pton reads a C string: a zero byte inside would cut the text short.
    if (text.empty() || text.size() > 255 || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const size_t percent = text.find('%');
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
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), scope);
        if (error != std::errc() || end != name.data() + name.size())
            scope = if_nametoindex(std::string(name).c_str());
        // A scope only where it means something, and only one of an interface there is.
        char known[IF_NAMESIZE];
        if (scope == 0 || if_indextoname(scope, known) == nullptr || !(bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80))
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
