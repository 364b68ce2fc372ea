// NetAddress: its text against the system's own and RFC 5952's examples, what it parses
// and refuses, and IPv4 addresses as the engine's 32-bit values.
#include "engine/NetAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Parses with the system's inet_pton, so the bytes the tests expect don't rest on ParseAddress. A
// mapped address keeps all its 16 bytes here. The check is an EXPECT because gtest's ASSERT macros
// can't be used in a function that returns a value.
std::array<uint8_t, 16> Bytes(const char* text)
{
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    std::array<uint8_t, 16> bytes{};
    std::copy(std::begin(address.s6_addr), std::end(address.s6_addr), bytes.begin());
    return bytes;
}

}  // namespace

TEST(NetAddress, TextsReadBackAsTheyAreWritten)
{
    struct Case {
        const char* Text;
        const char* Written;  // its text once parsed
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"::1", "::1"},
        {"::", "::"},
        // RFC 5952: lower case, no leading zeros, "::" for the longest run, the first of
        // equal runs, never for one group alone.
        {"2001:0DB8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"fe80:0:0:0:0:0:0:1", "fe80::1"},
        // A mapped address is the IPv4 one.
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::FFFF:c000:0207", "192.0.2.7"},
    };
    for (const Case& c : cases) {
        const std::optional<NetAddress> parsed = ParseAddress(c.Text);
        // Ends the test on a refused text, since the next lines dereference the result.
        ASSERT_TRUE(parsed) << c.Text;
        EXPECT_EQ(FormatAddress(*parsed), c.Written) << c.Text;
        // The written text must parse to an equal address, so shortening and lower case lose
        // nothing.
        EXPECT_EQ(ParseAddress(FormatAddress(*parsed)), parsed) << c.Text;
    }
}

TEST(NetAddress, TheTextIsTheSystemsWhereTheSystemWritesRfc5952)
{
    // inet_ntop writes RFC 5952's form except for ::/96 and the mapped addresses, which it
    // writes with a dotted tail; zero groups are drawn often so that runs of every length
    // and place come up.
    std::mt19937 random(5952);
    // The generator's seed is fixed, so each run draws the same addresses and a mismatch can be
    // repeated.
    for (int round = 0; round < 20000; ++round) {
        std::array<uint8_t, 16> bytes{};
        for (size_t group = 0; group < 8; ++group) {
            // About two groups in three are zero.
            const uint16_t value = random() % 3 == 0 ? uint16_t(random()) : 0;
            // High byte first, as an address lies in memory: group 0x2001 becomes 0x20, 0x01.
            bytes[2 * group] = uint8_t(value >> 8);
            bytes[2 * group + 1] = uint8_t(value);
        }
        // Ten zero bytes cover both exceptions: ::/96 has twelve, a mapped address ten and then ff
        // ff. Other values in the sixth group, such as ::5:1:2, are skipped too; in all about
        // (2/3)^5, or 13%, of the rounds.
        if (std::all_of(bytes.begin(), bytes.begin() + 10, [](uint8_t b) { return b == 0; }))
            continue;
        in6_addr system{};
        std::copy(bytes.begin(), bytes.end(), system.s6_addr);
        char expected[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, &system, expected, sizeof expected), nullptr);
        EXPECT_EQ(FormatAddress(NetAddress::V6(bytes)), expected);
    }
}

TEST(NetAddress, AScopeIsAnInterfaceOfALinkLocalAddress)
{
    // The index is asked of the system, not assumed. if_nametoindex gives 0 when there is no such
    // interface.
    const unsigned loopback = if_nametoindex("lo");
    ASSERT_NE(loopback, 0u);
    const std::optional<NetAddress> named = ParseAddress("fe80::1%lo");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Scope, loopback);
    EXPECT_EQ(FormatAddress(*named), "fe80::1%lo");
    // The scope as a number must give the same address as the scope by name.
    const std::optional<NetAddress> numbered = ParseAddress("fe80::1%" + std::to_string(loopback));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(*numbered, *named);
    EXPECT_TRUE(named->IsLinkLocal());
}

TEST(NetAddress, AnythingButANumericAddressIsRefused)
{
    // A scope is refused on an address that isn't link-local (::1%lo, the mapped one), and when it
    // is empty, zero, given twice or no interface's name or index.
    for (const char* text : {"", "1.2.3", "256.1.1.1", "1.2.3.4.5", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", "localhost",
                             "[::1]", "[::1]:80", "1.2.3.4:80", "::1%lo", "fe80::1%", "fe80::1%no-such-interface",
                             "fe80::1%0", "fe80::1%4294967295", "::ffff:1.2.3.4%lo", "1:2:3:4:5:6:7:8:9", ":::1",
                             "2001:db8::g", "fe80::1%lo%lo"})
        EXPECT_FALSE(ParseAddress(text)) << text;
    // The explicit length keeps the NUL in the string; a parser that stopped at it would see a
    // valid "::1".
    EXPECT_FALSE(ParseAddress(std::string("::1\0", 4)));
    // Far longer than INET6_ADDRSTRLEN, the system's size for the longest address text.
    EXPECT_FALSE(ParseAddress(std::string(300, '1')));
}

TEST(NetAddress, AnIpv4AddressIsTheEnginesValue)
{
    // s_addr is in network byte order and is compared unconverted, while the port is given as the
    // plain number 2000.
    in_addr value{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.7", &value), 1);
    const NetAddress v4 = NetAddress::V4(uint32_t(value.s_addr), 2000);
    EXPECT_EQ(v4.V4Value(), uint32_t(value.s_addr));
    EXPECT_EQ(ParseAddress("192.0.2.7")->V4Value(), uint32_t(value.s_addr));
    // V6 itself must turn mapped bytes into the IPv4 address, port included, or the two wouldn't
    // compare equal.
    EXPECT_EQ(NetAddress::V6(Bytes("::ffff:192.0.2.7"), 0, 2000), v4);
    EXPECT_EQ(FormatAddressWithPort(v4), "192.0.2.7:2000");
    EXPECT_EQ(FormatAddressWithPort(NetAddress::V6(Bytes("::1"), 0, 443)), "[::1]:443");
    EXPECT_EQ(NetAddress::V6(Bytes("2001:db8::1")).V4Value(), 0u);

    struct Kinds {
        const char* Text;
        bool Any, Loopback, LinkLocal;
    };
    for (const Kinds& k : {Kinds{"0.0.0.0", true, false, false}, Kinds{"::", true, false, false},
                           Kinds{"127.0.0.1", false, true, false}, Kinds{"127.1.2.3", false, true, false},
                           Kinds{"::1", false, true, false}, Kinds{"fe80::1", false, false, true},
                           Kinds{"febf::1", false, false, true}, Kinds{"fec0::1", false, false, false},
                           Kinds{"192.0.2.7", false, false, false}}) {
        const std::optional<NetAddress> address = ParseAddress(k.Text);
        ASSERT_TRUE(address) << k.Text;
        EXPECT_EQ(address->IsAny(), k.Any) << k.Text;
        EXPECT_EQ(address->IsLoopback(), k.Loopback) << k.Text;
        EXPECT_EQ(address->IsLinkLocal(), k.LinkLocal) << k.Text;
    }
    EXPECT_EQ(FormatAddress(NetAddress()), "");
}
