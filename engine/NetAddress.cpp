/*
 * Builds address values, classifies them and turns them into text. Both factories start from a
 * zeroed value, so the twelve bytes and the scope an IPv4 address does not use stay zero; the
 * defaulted equality compares every field and relies on that. V6 hands mapped addresses on to V4,
 * which gives a peer one form however it arrived. The port form of the text wraps the plain one,
 * and parsing is left to the platform.
 */
#include "engine/NetAddress.h"

#include "engine/platform/Addresses.h"

#include <cstdio>
#include <cstring>

NetAddress NetAddress::V4(uint32_t networkOrder, uint16_t port)
{
    NetAddress address;
    address.Kind = Family::V4;
    std::memcpy(address.Bytes.data(), &networkOrder, 4);  // network order is the bytes' order in memory
    address.Port = port;
    return address;
}

NetAddress NetAddress::V6(const std::array<uint8_t, 16>& bytes, uint32_t scope, uint16_t port)
{
    static constexpr uint8_t MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    bool mapped = true;
    for (size_t i = 0; i < 12; ++i)
        mapped = mapped && bytes[i] == MappedPrefix[i];
    if (mapped) {
        uint32_t networkOrder = 0;
        std::memcpy(&networkOrder, bytes.data() + 12, 4);
        return V4(networkOrder, port);
    }
    NetAddress address;
    address.Kind = Family::V6;
    address.Bytes = bytes;
    address.Scope = scope;
    address.Port = port;
    return address;
}

uint32_t NetAddress::V4Value() const
{
    uint32_t networkOrder = 0;
    if (IsV4())
        std::memcpy(&networkOrder, Bytes.data(), 4);
    return networkOrder;
}

bool NetAddress::IsAny() const
{
    // An unset address has all-zero bytes too, but must not pass for the wildcard.
    if (Kind == Family::None)
        return false;
    const size_t length = IsV4() ? 4 : 16;
    for (size_t i = 0; i < length; ++i)
        if (Bytes[i] != 0)
            return false;
    return true;
}

bool NetAddress::IsLoopback() const
{
    if (IsV4())
        return Bytes[0] == 127;
    if (!IsV6())
        return false;
    for (size_t i = 0; i < 15; ++i)
        if (Bytes[i] != 0)
            return false;
    return Bytes[15] == 1;
}

bool NetAddress::IsLinkLocal() const
{
    // The mask keeps the top two bits of the second byte: fe80 to febf pass, fec0 gives 0xc0 and
    // does not.
    return IsV6() && Bytes[0] == 0xfe && (Bytes[1] & 0xc0) == 0x80;
}

std::string FormatAddress(const NetAddress& address)
{
    if (address.IsV4()) {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.Bytes[0], address.Bytes[1], address.Bytes[2],
                      address.Bytes[3]);
        return text;
    }
    if (!address.IsV6())
        return std::string();
    uint16_t groups[8];
    for (size_t i = 0; i < 8; ++i)
        groups[i] = uint16_t(address.Bytes[2 * i] << 8 | address.Bytes[2 * i + 1]);
    // RFC 5952 4.2: the longest run of zero groups, at least two, the first of equal ones.
    size_t bestStart = 8, bestLength = 1;
    for (size_t i = 0; i < 8;) {
        size_t end = i;
        while (end < 8 && groups[end] == 0)
            ++end;
        // Starting from length 1 and asking for strictly more rules out a lone zero group and
        // keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 gives start 2, length 2. A start of
        // 8 means no run.
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    std::string text;
    for (size_t i = 0; i < 8; ++i) {
        // The "::" is the separator on both sides, hence the check for a trailing colon below. For
        // fe80::1 the run starts at 1 with length 6, so i becomes 6 and the loop moves on to group
        // 7.
        if (i == bestStart) {
            text.append("::");
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        char group[8];
        std::snprintf(group, sizeof group, "%x", groups[i]);
        text += group;
    }
    if (address.Scope != 0) {
        text.push_back('%');
        text.append(Platform::ScopeName(address.Scope));
    }
    return text;
}

std::string FormatAddressWithPort(const NetAddress& address)
{
    // Appended piece by piece: GCC 12 at -O3 takes "[" + text for an overlapping copy.
    std::string text = FormatAddress(address);
    if (address.IsV6()) {
        text.insert(text.begin(), '[');
        text.push_back(']');
    }
    text.push_back(':');
    text.append(std::to_string(address.Port));
    return text;
}

std::optional<NetAddress> ParseAddress(std::string_view text)
{
    return Platform::ParseAddressText(text);
}
