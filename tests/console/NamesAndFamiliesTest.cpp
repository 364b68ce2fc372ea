// The program without a window with names and both families, run for real: a connect to a
// name or an IPv6 address, servers on ::1 and on all addresses with clients of both
// families, -6, what --connect and --bind refuse, and a name server that never answers.
// The cases that need their own /etc/hosts or name server run in a namespace of their own
// (tests/support/PrivateNamespace.h).
#include "tests/engine/BothFamilies.h"
#include "tests/support/ConsoleProgram.h"
#include "tests/support/PrivateNamespace.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <string>
#include <vector>

using PrivateNamespace::LoopbackUp;
using PrivateNamespace::PutFiles;
using Clock = std::chrono::steady_clock;

namespace {

// Listens on ::1 alone (on the port given, 0 for any), prints its port and then its
// client's address, sends "hello" and closes once the client has sent "bye" or gone.
constexpr const char* ServerOnV6Loopback = R"(
import socket, sys
server = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("::1", int(sys.argv[1])))
server.listen(1)
print(server.getsockname()[1], flush=True)
client, address = server.accept()
print(address[0], flush=True)
client.sendall(b"hello")
client.close()
)";

class V6Server {
public:
    // True only once the port line has been read. The script prints it after listen(), so a caller
    // may connect as soon as this returns. With port 0 the kernel picks a free port and Port holds
    // the one it picked.
    bool Start(uint16_t port = 0)
    {
        return Server.Start(PythonProgram(), {"-c", ServerOnV6Loopback, std::to_string(port)}) && Line(0, Port);
    }
    // The address its client came from.
    std::string Client()
    {
        std::string address;
        return Line(1, address) ? address : std::string();
    }
    // Kept as the text the script printed, ready to go into --port and into the expected output.
    std::string Port;
    ChildProcess Server;

private:
    // Waits until line number index, counted from 0, is complete. False after 60 seconds without
    // it, and line is then empty.
    bool Line(size_t index, std::string& line)
    {
        const bool got = TestPeers::WaitUntil(
            [&] {
                // Output is appended to and never cut: one read may bring both lines, or only half
                // of one, and a later call counts its lines from the start again.
                Output += Server.ReadOutput();
                // More newlines than index means that the wanted line has its own newline, so a
                // half-printed port is not taken for the whole one. Index 1 needs two newlines.
                return size_t(std::count(Output.begin(), Output.end(), '\n')) > index;
            },
            std::chrono::seconds(60));
        // Skips index newlines. With "2000\n::1\n" and index 1 the first newline is at 4, so start
        // becomes 5, and the text up to the newline at 8 is "::1".
        size_t start = 0;
        for (size_t i = 0; i < index; ++i)
            start = Output.find('\n', start) + 1;
        line = got ? Output.substr(start, Output.find('\n', start) - start) : std::string();
        return got;
    }
    std::string Output;
};

// The output's accept lines, "Client N (address) --> FD_ACCEPT " exactly; of any peer for
// an empty address.
std::vector<std::string> AcceptLines(const std::string& output, const std::string& address)
{
    std::vector<std::string> lines;
    // Only lines that already have their newline are looked at. The tail of output still being
    // written is left out, so a caller that polls sees a line once it is whole.
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        // The 7 is the length of "Client ", and the number after it may have upper-case
        // hexadecimal digits. In "Client 1F (::1) --> FD_ACCEPT " the search stops at 9. A result
        // of 7 means that there is no number; npos means that nothing follows it, or that the line
        // is shorter than the prefix.
        const size_t digits = line.find_first_not_of("0123456789ABCDEF", 7);
        if (!line.starts_with("Client ") || digits == 7 || digits == std::string::npos)
            continue;
        const std::string rest = line.substr(digits);
        // The whole rest of the line has to match, with the space at its end. If a second event
        // ran on into the same line, the comparison for a given address would fail, and the count
        // for an empty address would be one too low.
        const bool accept = address.empty() ? rest.starts_with(" (") && rest.ends_with(") --> FD_ACCEPT ")
                                            : rest == " (" + address + ") --> FD_ACCEPT ";
        if (accept)
            lines.push_back(line);
    }
    return lines;
}

// Holds localhost only, so that slow.test is not found here and the lookup goes on to the name
// server.
constexpr const char* SlowHosts = "127.0.0.1 localhost\n";

// In the child: names that are not in its hosts file go to its own name server, and the
// system's resolver would wait 150 s for it.
::testing::AssertionResult UseSlowResolver()
{
    if (::testing::AssertionResult up = PrivateNamespace::LoopbackUp(); !up)
        return up;
    // The order "files dns" is what sends a name missing from the hosts file to the name server.
    // The 30 and 5 give the 150 seconds named above, far beyond the upper bounds of the tests that
    // use this, so a program that sat out the resolver would fail them.
    return PrivateNamespace::PutFiles({{"/etc/hosts", SlowHosts},
                                       {"/etc/nsswitch.conf", "hosts: files dns\n"},
                                       {"/etc/resolv.conf", PrivateNamespace::ResolverConfiguration(30, 5)}});
}

}  // namespace

NAMESPACE_TEST(ConsoleNames, LocalhostReachesAServerBoundToTheIPv6LoopbackAlone, "-m", "-n")
{
    ASSERT_TRUE(LoopbackUp());
    // Both addresses stand under localhost because the expected output lists both, ::1 first. With
    // "files" alone no name server is asked.
    ASSERT_TRUE(PutFiles({{"/etc/hosts", "::1 localhost\n127.0.0.1 localhost\n"}, {"/etc/nsswitch.conf", "hosts: files\n"}}));
    SKIP_WITHOUT_LOOPBACK_V6();
    V6Server server;
    // The port can be a fixed number, which the expected text repeats, because the test has a
    // network namespace to itself.
    ASSERT_TRUE(server.Start(2000)) << server.Server.ReadErrors();

    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--connect", "localhost", "--port", "2000"}));
    EXPECT_EQ(server.Client(), "::1");
    EXPECT_EQ(program.Finish(), 0) << "the connection had been established";
    // Searched as one piece, so these four lines must follow one another in this order with
    // nothing in between.
    EXPECT_NE(program.Output().find("Connecting to Server (localhost) on Port 2000.... (waiting for FD_CONNECT)\n"
                                    "Resolved localhost to ::1 + 127.0.0.1\n"
                                    "Trying ::1 on Port 2000\n"
                                    "Server (::1) --> FD_CONNECT FD_WRITE  0 Bytes sent\n"),
              std::string::npos)
        << program.Output();
    EXPECT_NE(program.Output().find("Received: 'hello'\n"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Output().find("Attempt to"), std::string::npos) << "one attempt only";
    EXPECT_EQ(program.Errors(), "");
}

TEST(ConsoleNames, AnIPv6AddressConnectsWithOrWithoutBracketsAndIsNoName)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    // Both spellings must lead to the same output: the brackets are gone in the expected "Server
    // (::1)".
    for (const char* text : {"::1", "[::1]"}) {
        SCOPED_TRACE(text);
        V6Server server;
        ASSERT_TRUE(server.Start()) << server.Server.ReadErrors();
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--connect", text, "--port", server.Port}));
        EXPECT_EQ(server.Client(), "::1");
        EXPECT_EQ(program.Finish(), 0) << program.Errors();
        // The connect line follows the first line directly, which leaves no room for the
        // "Resolved" and "Trying" lines that a name gets.
        EXPECT_NE(program.Output().find("Connecting to Server (::1) on Port " + server.Port +
                                        ".... (waiting for FD_CONNECT)\nServer (::1) --> FD_CONNECT FD_WRITE  0 Bytes sent\n"),
                  std::string::npos)
            << program.Output();
        EXPECT_NE(program.Output().find("Received: 'hello'\n"), std::string::npos) << program.Output();
        EXPECT_EQ(program.Output().find("Resolved"), std::string::npos) << program.Output();
    }
}

TEST(ConsoleNames, AServerBoundToTheIPv6LoopbackNamesItsClientByIt)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    ConsoleProgram program;
    const std::string port = std::to_string(TestPeers::FreePort());
    ASSERT_TRUE(program.Start({"--bind", "::1", "--port", port, "--listen"}));
    // The connects below need a program that is already listening, and the search for the
    // "Listening" line needs that line to be there, so both wait for this later line.
    ASSERT_TRUE(program.WaitForOutput("Maximum idle time per client: 300 seconds\n")) << program.Output()
                                                                                      << program.Errors();
    EXPECT_NE(program.Output().find("Listening (::1) on Port " + port + ".... (waiting for FD_ACCEPT).\n"),
              std::string::npos)
        << program.Output();
    const BothFamilies::Fd client = BothFamilies::Connect("::1", uint16_t(std::stoi(port)));
    ASSERT_TRUE(client);
    ASSERT_TRUE(TestPeers::WaitUntil(
        [&] { return !AcceptLines(program.Output(), "::1").empty(); },
        ConsoleProgram::Patience))
        << program.Output();
    int error = 0;
    // The same port on the other family: a refusal shows that nothing listens there for IPv4,
    // while the connect to ::1 just succeeded.
    EXPECT_FALSE(BothFamilies::Connect("127.0.0.1", uint16_t(std::stoi(port)), error));
    EXPECT_EQ(error, ECONNREFUSED) << "::1 alone";
    ASSERT_TRUE(program.Type("hi there\n"));
    // Eight bytes are the length of "hi there", so the test makes no statement about a line end
    // after it.
    EXPECT_EQ(TestPeers::ReceiveUpTo(client.Get(), 8), "hi there");
    // The server goes on until it is told to end, so the signal has to precede Finish, which
    // expects the regular status 0.
    kill(program.Program.ProcessId(), SIGTERM);
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
}

TEST(ConsoleNames, AllLocalAddressesServeBothFamiliesAndMinus6IPv6Alone)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    // Without options the one listener takes both families; with -6 the IPv4 connect must be
    // refused.
    struct Case {
        std::vector<std::string> Options;
        bool TakesIPv4;
    } const cases[] = {{{}, true}, {{"-6"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Options));
        ConsoleProgram program;
        const std::string port = std::to_string(TestPeers::FreePort());
        std::vector<std::string> arguments = c.Options;
        arguments.insert(arguments.end(), {"--port", port, "--listen"});
        ASSERT_TRUE(program.Start(arguments));
        ASSERT_TRUE(program.WaitForOutput("Maximum idle time per client: 300 seconds\n")) << program.Output()
                                                                                          << program.Errors();
        EXPECT_NE(program.Output().find("Listening (All local IP's) on Port " + port + ".... (waiting for FD_ACCEPT).\n"),
                  std::string::npos)
            << program.Output();

        int error = 0;
        const BothFamilies::Fd v4 = BothFamilies::Connect("127.0.0.1", uint16_t(std::stoi(port)), error);
        EXPECT_EQ(bool(v4), c.TakesIPv4) << error;
        if (!c.TakesIPv4) {
            EXPECT_EQ(error, ECONNREFUSED);
        }
        const BothFamilies::Fd v6 = BothFamilies::Connect("::1", uint16_t(std::stoi(port)));
        ASSERT_TRUE(v6);
        ASSERT_TRUE(TestPeers::WaitUntil(
            [&] { return !AcceptLines(program.Output(), "::1").empty(); },
            ConsoleProgram::Patience))
            << program.Output();
        if (c.TakesIPv4) {
            // Waiting for the text to show up before the other client sends keeps the two messages
            // apart in the output. It also means that the IPv4 client has been accepted before the
            // accept lines are counted.
            ASSERT_TRUE(TestPeers::SendAll(v4.Get(), "four"));
            ASSERT_TRUE(program.WaitForOutput("Received: 'four'\n")) << program.Output();
        }
        ASSERT_TRUE(TestPeers::SendAll(v6.Get(), "six"));
        ASSERT_TRUE(program.WaitForOutput("Received: 'six'\n")) << program.Output();
        // Each accept on a line of its own, the IPv4 client shown as the IPv4 client it is.
        EXPECT_EQ(AcceptLines(program.Output(), "127.0.0.1").size(),
                  c.TakesIPv4 ? 1u : 0u)
            << program.Output();
        EXPECT_EQ(AcceptLines(program.Output(), "::1").size(), 1u)
            << program.Output();
        // Counts accepts of any peer, so a client shown under some third address would raise the
        // total above the two counts before it.
        EXPECT_EQ(AcceptLines(program.Output(), "").size(), c.TakesIPv4 ? 2u : 1u)
            << program.Output();
        EXPECT_EQ(program.Output().find("ffff"), std::string::npos) << "no mapped address shown";

        ASSERT_TRUE(program.Type("to all\n"));
        if (c.TakesIPv4) {
            EXPECT_EQ(TestPeers::ReceiveUpTo(v4.Get(), 6), "to all");
        }
        EXPECT_EQ(TestPeers::ReceiveUpTo(v6.Get(), 6), "to all");
        kill(program.Program.ProcessId(), SIGTERM);
        EXPECT_EQ(program.Finish(), 0) << program.Errors();
    }
}

TEST(ConsoleNames, BadHostsAndAddressesAreOneLineAndStatus2WithNothingStarted)
{
    // 63 + 1 + 63 + 1 + 63 + 1 + 62 = 254, one more than the limit of 253. No part is longer than
    // 63, so only the rule for the whole name can refuse it.
    const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(62, 'd');
    // Error is the text between the program's name and " (see --help)"; the loop adds both before
    // it compares.
    struct Case {
        std::vector<std::string> Arguments;
        std::string Error;
    } const cases[] = {
        {{"--connect", ""}, "--connect: Please enter the server's host name or IP address."},
        {{"--connect", name254}, "--connect: A host name has at most 253 characters."},
        {{"--connect", std::string(64, 'x') + ".example"},
         "--connect: Each part of a host name between dots has at most 63 characters."},
        {{"--connect", "256.1.1.1"},
         "--connect: '256.1.1.1' is no IPv4 address: four numbers from 0 to 255 with dots between them."},
        {{"--connect", "1.2.3"},
         "--connect: '1.2.3' is no IPv4 address: four numbers from 0 to 255 with dots between them."},
        {{"--connect", "[::1]:80"}, "--connect: '[::1]:80': the port goes into Port (or --port), not into the address."},
        {{"--connect", "fe80::1%nosuch0"},
         "--connect: 'fe80::1%nosuch0': a scope after '%' belongs to a link-local address (fe80::) and names one of this "
         "host's interfaces."},
        {{"--connect", "caf\xc3\xa9"},
         "--connect: 'caf\xc3\xa9' is no host name: it may hold letters, digits, '-', '_' and dots only."},
        {{"--bind", "192.0.2.123", "--listen"}, "--bind 192.0.2.123 is not an address of this host"},
        {{"-4", "-6", "--listen"}, "-4 and -6 cannot be used together"},
        {{"-4", "--connect", "::1"}, "--connect ::1 is not of the family kept to"},
        {{"-6", "--connect", "127.0.0.1"}, "--connect 127.0.0.1 is not of the family kept to"},
    };
    ASSERT_EQ(name254.size(), 254u);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Arguments));
        ConsoleProgram program;
        std::vector<std::string> arguments = c.Arguments;
        // A valid port is added to all cases, so the complaint can only be about the host, the
        // address or the family.
        arguments.insert(arguments.end(), {"--port", "1"});
        ASSERT_TRUE(program.Start(arguments));
        // Status 2 stands for refused arguments, unlike the 1 that a failed lookup gives in the
        // test below.
        EXPECT_EQ(program.Finish(), 2);
        // Comparing all of stderr also proves that there is a single line.
        EXPECT_EQ(program.Errors(), "varnholt-tcp-socket: " + c.Error + " (see --help)\n");
        EXPECT_EQ(program.Output(), "") << "nothing started";
    }
}

NAMESPACE_TEST(ConsoleNames, ANameServerThatNeverAnswersEndsTheConnectAfterTenSeconds, "-m", "-n")
{
    // The resolver files must be in place before the program starts, or its lookup could use the
    // system's own.
    ASSERT_TRUE(UseSlowResolver());
    ConsoleProgram program;
    PrivateNamespace::SilentNameServer server;
    // Has to run before the program asks: a query to a port where nobody listens can be refused at
    // once, and the lookup would then fail early instead of hanging.
    ASSERT_TRUE(server.Start()) << server.Errors();

    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(program.Start({"--connect", "slow.test", "--port", "2000"}));
    EXPECT_EQ(program.Finish(), 1) << program.Output() << program.Errors();
    const Clock::duration waited = Clock::now() - start;
    // The program's limit is 10 seconds; the 100 ms less are slack for the timing. The upper bound
    // leaves room for a slow machine and is still well under the resolver's 150 seconds.
    EXPECT_GE(waited, std::chrono::milliseconds(9900));
    EXPECT_LT(waited, std::chrono::seconds(50)) << "the program does not wait for the resolver";
    // Matched at the end of the output, so nothing may follow the abandoned connection.
    EXPECT_TRUE(program.Output().ends_with(
        "Connecting to Server (slow.test) on Port 2000.... (waiting for FD_CONNECT)\n"
        "Resolve Error slow.test: WSATRY_AGAIN: Temporary failure in name resolution (no answer within 10 seconds)\n"
        "Connection abandoned.\n\n"))
        << program.Output();
    EXPECT_EQ(program.Errors(), "");
}

NAMESPACE_TEST(ConsoleNames, SigintDuringTheLookupEndsTheProgramAtOnce, "-m", "-n")
{
    ASSERT_TRUE(UseSlowResolver());
    ConsoleProgram program;
    PrivateNamespace::SilentNameServer server;
    ASSERT_TRUE(server.Start()) << server.Errors();

    ASSERT_TRUE(program.Start({"--connect", "slow.test", "--port", "2000"}));
    // The signal must hit a lookup in progress. Once the name server has seen a query, the program
    // is known to be waiting for the answer.
    ASSERT_TRUE(server.WaitForQueries(1)) << "the lookup has begun";
    ASSERT_TRUE(program.WaitForOutput("(waiting for FD_CONNECT)\n")) << program.Output();
    const Clock::time_point signalled = Clock::now();
    kill(program.Program.ProcessId(), SIGINT);
    // Being told to end is no failure: the status is 0 although no connection was made, where the
    // time limit gives 1.
    EXPECT_EQ(program.Finish(), 0) << program.Output() << program.Errors();
    // This bound alone lies above the program's own 10-second limit. The status 0 and the missing
    // "Resolve Error" show that the signal ended the lookup and not that limit.
    EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(20)) << "the program does not wait for the resolver";
    EXPECT_EQ(program.Output().find("Resolve Error"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Errors(), "");
}
