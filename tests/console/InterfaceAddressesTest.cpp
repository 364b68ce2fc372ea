// The program's own addresses come from its interfaces: in a network namespace the test
// makes itself, the start-up line (and with it "bind to:", which holds the same list)
// names exactly the addresses of the interfaces that are up. Nothing leaves the namespace.
#include "tests/support/ChildProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

bool NamespacesAllowed(std::string& why)
{
    if (geteuid() != 0) {
        why = "a network namespace of the test's own needs root";
        return false;
    }
    ChildProcess probe;
    if (!probe.Start("unshare", {"-n", "true"}) || !probe.WaitForFinished(std::chrono::seconds(60)) ||
        probe.ExitCode() != 0) {
        why = "unshare -n is not allowed here: " + probe.ReadErrors();
        return false;
    }
    if (!std::filesystem::exists("/proc/sys/net/ipv6")) {
        why = "this kernel has no IPv6";
        return false;
    }
    return true;
}

}  // namespace

TEST(InterfaceAddresses, TheStartupLineListsEveryUpInterfaceAndNoDownOne)
{
    std::string why;
    if (!NamespacesAllowed(why))
        GTEST_SKIP() << why;
    const TempDirectory runtime("InterfaceAddresses");
    // Two veth pairs with both ends inside: one pair up with an address of each family on
    // one end, the other down with addresses of its own. No link-local addresses, so that
    // the line does not depend on generated ones.
    const std::string script = R"(set -e
ip link set lo up
ip link add va type veth peer name vb
ip link add vc type veth peer name vd
for link in va vb vc vd; do ip link set dev $link addrgenmode none; done
ip addr add 192.0.2.10/24 dev va
ip addr add 2001:db8::10/64 dev va nodad
ip addr add 198.51.100.7/24 dev vc
ip addr add 2001:db8:1::7/64 dev vc nodad
ip link set va up
ip link set vb up
exec "$0" --no-window --listen --port 0
)";
    ChildProcessOptions options;
    options.Environment = {"QT_QPA_PLATFORM=no-such-platform", "XDG_RUNTIME_DIR=" + runtime.Path};
    options.ErrorsToOutput = true;
    ChildProcess program;
    ASSERT_TRUE(program.Start("unshare", {"-n", "--", "sh", "-c", script, PROGRAM_PATH}, options));
    std::string output;
    const bool listening = TestPeers::WaitUntil(
        [&] {
            output += program.ReadOutput();
            return output.find("Maximum idle time per client") != std::string::npos || program.Finished();
        },
        std::chrono::seconds(60));
    output += program.ReadOutput();
    ASSERT_TRUE(listening) << output;
    EXPECT_EQ(output.substr(0, output.find("Listening")),
              "Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 192.0.2.10 + 2001:db8::10 + 127.0.0.1 + ::1\n")
        << output;
    EXPECT_NE(output.find("Listening (All local IP's) on Port "), std::string::npos) << output;
}
