// The program's own addresses come from its interfaces: in a network namespace the test
// makes itself (tests/support/PrivateNamespace.h), the start-up line (and with it "bind
// to:", which holds the same list) names exactly the addresses of the interfaces that are
// up. Nothing leaves the namespace.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/PrivateNamespace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

NAMESPACE_TEST(InterfaceAddresses, TheStartupLineListsEveryUpInterfaceAndNoDownOne, "-n")
{
    if (!std::filesystem::exists("/proc/sys/net/ipv6"))
        GTEST_SKIP() << "this kernel has no IPv6";
    // Two veth pairs with both ends inside: one pair up with an address of each family on
    // one end, the other down with addresses of its own. No link-local addresses, so that
    // the line does not depend on generated ones.
    const std::vector<std::vector<std::string>> steps = {
        {"link", "set", "lo", "up"},
        {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
        {"link", "add", "vc", "type", "veth", "peer", "name", "vd"},
        {"link", "set", "va", "addrgenmode", "none"},
        {"link", "set", "vb", "addrgenmode", "none"},
        {"link", "set", "vc", "addrgenmode", "none"},
        {"link", "set", "vd", "addrgenmode", "none"},
        {"addr", "add", "192.0.2.10/24", "dev", "va"},
        {"-6", "addr", "add", "2001:db8::10/64", "dev", "va", "nodad"},
        {"addr", "add", "198.51.100.7/24", "dev", "vc"},
        {"-6", "addr", "add", "2001:db8:1::7/64", "dev", "vc", "nodad"},
        {"link", "set", "va", "up"},
        {"link", "set", "vb", "up"},
    };
    std::string errors;
    for (const std::vector<std::string>& step : steps)
        ASSERT_TRUE(PrivateNamespace::Run("ip", step, errors)) << ::testing::PrintToString(step) << ": " << errors;

    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--listen", "--port", "0"}));
    ASSERT_TRUE(program.WaitForOutput("Maximum idle time per client: 300 seconds\n")) << program.Output() << program.Errors();
    const std::string& output = program.Output();
    EXPECT_EQ(output.substr(0, output.find("Listening")),
              "Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 192.0.2.10 + 2001:db8::10 + 127.0.0.1 + ::1\n");
    EXPECT_NE(output.find("Listening (All local IP's) on Port "), std::string::npos) << output;
}
