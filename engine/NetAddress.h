#pragma once
// NetAddress: an IP address of either family with its port, and its text. An IPv4 address
// keeps the engine's 32-bit network-order value; an IPv6 one its 16 bytes and, for a
// link-local address, the scope (the interface's index). An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is an IPv4 one: a peer that arrives on a dual-stack socket is seen as
// the IPv4 peer it is. A plain value; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which families a connect may use or a listener on the any address serves.
enum class AddressFamilies : uint8_t { Both, V4Only, V6Only };

struct NetAddress {
    enum class Family : uint8_t { None, V4, V6 };

    Family Kind = Family::None;
    std::array<uint8_t, 16> Bytes{};  // V4: the first 4, in network order
    uint32_t Scope = 0;               // V6 only: the interface of a link-local address, 0 for none
    uint16_t Port = 0;

    static NetAddress V4(uint32_t networkOrder, uint16_t port = 0);
    // A mapped address gives its IPv4 address.
    static NetAddress V6(const std::array<uint8_t, 16>& bytes, uint32_t scope = 0, uint16_t port = 0);

    bool IsV4() const { return Kind == Family::V4; }
    bool IsV6() const { return Kind == Family::V6; }
    // The IPv4 value in network order, as the engine's IPv4 calls take it; 0 for others.
    uint32_t V4Value() const;
    // 0.0.0.0 or ::
    bool IsAny() const;
    bool IsLoopback() const;
    // fe80::/10, whose scope names its interface.
    bool IsLinkLocal() const;

    bool operator==(const NetAddress&) const = default;
};

// The address's text without the port: IPv4 as dotted decimal ("127.0.0.1"), IPv6 in the
// form of RFC 5952 (lower case, the longest run of two or more zero groups as "::", the
// first of equal runs) with "%" and the scope's interface name (its number when the system
// has no name for it): "::1", "fe80::1%eth0". Empty for None.
std::string FormatAddress(const NetAddress& address);
// "127.0.0.1:2000", "[::1]:2000".
std::string FormatAddressWithPort(const NetAddress& address);
// A dotted IPv4 address as inet_pton takes it (four decimal numbers), or an IPv6 address
// with an optional "%" scope (an interface name or number; a name the system does not know
// is refused). Nothing else: no brackets, no port, no host name. The port is 0.
std::optional<NetAddress> ParseAddress(std::string_view text);
