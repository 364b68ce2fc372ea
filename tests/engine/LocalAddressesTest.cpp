// GetLocalAddresses: this machine's own addresses, and in a network namespace the test
// makes itself (tests/support/PrivateNamespace.h) exactly which addresses of which
// interfaces are listed, in which order. Nothing is ever sent to any of them.
#include "engine/TcpSocket.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateNamespace.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(const std::vector<NetAddress>& list)
{
    std::vector<std::string> texts;
    for (const NetAddress& address : list)
        texts.push_back(FormatAddress(address));
    return texts;
}

// 0, or the errno of binding a socket of the address's family to it, port 0.
int BindError(const NetAddress& address)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (address.IsV4()) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = address.V4Value();
        std::memcpy(&storage, &v4, sizeof v4);
        length = sizeof v4;
    } else {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        std::memcpy(&v6.sin6_addr, address.Bytes.data(), 16);
        v6.sin6_scope_id = address.Scope;
        std::memcpy(&storage, &v6, sizeof v6);
        length = sizeof v6;
    }
    const TestPeers::Fd socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return errno;
    return bind(socket.Get(), reinterpret_cast<const sockaddr*>(&storage), length) == 0 ? 0 : errno;
}

// What holds for any machine's list: no address twice, the loopback ones after all the
// others, IPv4 before IPv6 in each part, a scope on link-local addresses alone, and each
// one can be bound.
void ExpectWellFormed(const std::vector<NetAddress>& list)
{
    auto group = [](const NetAddress& address) { return (address.IsLoopback() ? 2 : 0) + (address.IsV6() ? 1 : 0); };
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string text = FormatAddress(list[i]);
        EXPECT_TRUE(list[i].IsV4() || list[i].IsV6()) << i;
        EXPECT_FALSE(list[i].IsAny()) << text;
        EXPECT_EQ(list[i].Port, 0) << text;
        EXPECT_EQ(list[i].Scope != 0, list[i].IsLinkLocal()) << text;
        if (i > 0) {
            EXPECT_LE(group(list[i - 1]), group(list[i])) << FormatAddress(list[i - 1]) << " before " << text;
        }
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(list[j], list[i]) << text << " twice";
        EXPECT_EQ(BindError(list[i]), 0) << text << ": " << std::strerror(BindError(list[i]));
    }
}

// Whether lo carries ::1 here, as the kernel lists it.
bool LoopbackHasIPv6()
{
    std::ifstream addresses("/proc/net/if_inet6");
    std::string line;
    while (std::getline(addresses, line)) {
        std::istringstream fields(line);
        std::string address, index, prefix, scope, flags, name;
        if (fields >> address >> index >> prefix >> scope >> flags >> name && address == std::string(31, '0') + "1")
            return true;
    }
    return false;
}

// Runs `ip` with the arguments; its standard error in errors when it fails.
bool Ip(const std::vector<std::string>& arguments, std::string& errors)
{
    return PrivateNamespace::Run("ip", arguments, errors);
}

}  // namespace

TEST(LocalAddresses, ThisMachineListsLoopbackLastAndEachAddressBinds)
{
    std::vector<NetAddress> list{NetAddress::V4(htonl(0x0A000001))};  // emptied first
    ASSERT_EQ(TcpSocket::GetLocalAddresses(list), 0u);
    const std::vector<std::string> texts = Texts(list);
    SCOPED_TRACE(::testing::PrintToString(texts));

    EXPECT_NE(std::find(texts.begin(), texts.end(), "127.0.0.1"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "::1") != texts.end(), LoopbackHasIPv6());
    ExpectWellFormed(list);
}

TEST(LocalAddresses, AFailureGivesItsCodeAndAnEmptyList)
{
    std::vector<NetAddress> list{NetAddress::V4(htonl(INADDR_LOOPBACK))};
    uint32_t result = 0;
    {
        // The system's list of interfaces comes through a socket of its own.
        const DescriptorLimit limit;
        ASSERT_TRUE(limit.Applied);
        result = TcpSocket::GetLocalAddresses(list);
    }
    EXPECT_EQ(result, uint32_t(WSAEMFILE));
    EXPECT_TRUE(list.empty());
    // And with descriptors to spare again, the list is back.
    ASSERT_EQ(TcpSocket::GetLocalAddresses(list), 0u);
    EXPECT_FALSE(list.empty());
}

// In a network namespace of the test's own, exactly the addresses of the interfaces that
// are up, in their order.
NAMESPACE_TEST(LocalAddresses, ANamespaceOfItsOwnListsExactlyItsUpInterfaces, "-n")
{
    if (!std::filesystem::exists("/proc/sys/net/ipv6"))
        GTEST_SKIP() << "this kernel has no IPv6";

    // A new namespace's lo is down: nothing is up, nothing is listed, and that is no failure.
    std::vector<NetAddress> list{NetAddress::V4(htonl(INADDR_LOOPBACK))};
    ASSERT_EQ(TcpSocket::GetLocalAddresses(list), 0u);
    EXPECT_TRUE(list.empty()) << ::testing::PrintToString(Texts(list));

    std::string errors;
    // Two interfaces that reach nothing; where the kernel has no dummy driver, the two
    // ends of one veth pair, both in here.
    if (Ip({"link", "add", "d0", "type", "dummy"}, errors))
        ASSERT_TRUE(Ip({"link", "add", "d1", "type", "dummy"}, errors)) << errors;
    else
        ASSERT_TRUE(Ip({"link", "add", "d0", "type", "veth", "peer", "name", "d1"}, errors)) << errors;
    const std::vector<std::vector<std::string>> steps = {
        // No addresses of the kernel's own making beside the ones below.
        {"link", "set", "d0", "addrgenmode", "none"},
        {"link", "set", "d1", "addrgenmode", "none"},
        // Addresses that are no loopback ones on lo: listed with the others, first as
        // lo is the first interface; 192.0.2.10 is d0's too and listed once.
        {"addr", "add", "192.0.2.10/32", "dev", "lo"},
        {"-6", "addr", "add", "2001:db8::99/128", "dev", "lo"},
        {"addr", "add", "192.0.2.10/24", "dev", "d0"},
        {"addr", "add", "198.51.100.10/24", "dev", "d0"},
        {"-6", "addr", "add", "fe80::10/64", "dev", "d0", "nodad"},
        {"-6", "addr", "add", "2001:db8::10/64", "dev", "d0", "nodad"},
        {"addr", "add", "203.0.113.1/24", "dev", "d1"},
        {"-6", "addr", "add", "2001:db8:1::1/64", "dev", "d1", "nodad"},
        {"-6", "addr", "add", "fe80::11/64", "dev", "d1", "nodad"},
        {"link", "set", "lo", "up"},
        {"link", "set", "d0", "up"},
        // d1 stays down.
    };
    for (const std::vector<std::string>& step : steps)
        ASSERT_TRUE(Ip(step, errors)) << ::testing::PrintToString(step) << ": " << errors;

    ASSERT_EQ(TcpSocket::GetLocalAddresses(list), 0u);
    // The kernel lists an interface's IPv6 addresses global before link-local.
    const std::vector<std::string> expected = {"192.0.2.10",   "198.51.100.10", "2001:db8::99", "2001:db8::10",
                                               "fe80::10%d0", "127.0.0.1",     "::1"};
    EXPECT_EQ(Texts(list), expected);
    for (const NetAddress& address : list)
        EXPECT_EQ(address.Scope, address.IsLinkLocal() ? if_nametoindex("d0") : 0u) << FormatAddress(address);
    ExpectWellFormed(list);
}
