// A client of either family: ConnectTo ::1 reaches a server that listens there alone and
// names it whole; the any addresses of both families fail at once with 10049, a refused
// IPv6 connect with 10061 in its connect event; a mapped address connects by IPv4.
#include "engine/TcpSocket.h"
#include "tests/engine/BothFamilies.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace BothFamilies;
using TestPeers::WaitUntil;

namespace {

// Listens on ::1 alone, prints its port and then its client's address, and echoes one
// message back with "echo:" in front.
constexpr const char* EchoServerOnV6Loopback = R"(
import socket, sys
server = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
server.bind(("::1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
client, address = server.accept()
print(address[0], flush=True)
client.sendall(b"echo:" + client.recv(100))
client.recv(100)
)";

// The lines a child has printed once there are `count` of them; `output` gathers all it printed.
bool ReadLines(ChildProcess& child, size_t count, std::string& output, std::vector<std::string>& lines)
{
    // The text gathers in `output` over several calls, so `count` is the total since the child
    // started, not the number of new lines. A second call with 2 still counts the line the first
    // call waited for.
    const bool complete = WaitUntil([&] {
        output += child.ReadOutput();
        return size_t(std::count(output.begin(), output.end(), '\n')) >= count;
    });
    lines.clear();
    // Only text ended by a newline becomes a line. With "4711\n::" in `output` the list is
    // {"4711"}; the tail "::" stays in `output` and is completed by a later call, which builds the
    // list again from the start.
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(output.substr(start, end - start));
    // When the wait runs out, `lines` may be shorter than `count`, so a caller has to check the
    // result before it indexes the list.
    return complete;
}

}  // namespace

TEST(ConnectBothFamilies, ConnectsToAServerOnTheIPv6LoopbackAlone)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    ChildProcess server;
    ASSERT_TRUE(server.Start(PythonProgram(), {"-c", EchoServerOnV6Loopback}));
    std::string output;
    std::vector<std::string> lines;
    // The script prints its port only after listen(), so once this line is here a connect finds a
    // listener.
    ASSERT_TRUE(ReadLines(server, 1, output, lines)) << server.ReadErrors();
    const uint16_t port = uint16_t(std::stoi(lines[0]));

    TcpSocket engine;
    // The 0 says only that the connect is under way. Its outcome comes later, as the Result of the
    // report that carries FD_CONNECT.
    ASSERT_EQ(engine.ConnectTo(Address("::1"), port, 5000, 0), 0u);
    Report connected;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        connected = r;
        return (r.Events & FD_CONNECT) != 0;
    }));
    EXPECT_EQ(connected.Result, 0u);
    EXPECT_EQ(FormatAddressWithPort(connected.Peer), "[::1]:" + std::to_string(port));
    EXPECT_NE(engine.GetState() & StateConnected, 0u);
    // The server prints its client's address after accept(), so the wait is for a second line. The
    // port is still lines[0], and the address is lines[1].
    ASSERT_TRUE(ReadLines(server, 2, output, lines));
    EXPECT_EQ(lines[1], "::1") << "the server saw an IPv6 client";

    std::vector<ListedSocket> listed;
    ASSERT_EQ(engine.ListConnections(listed), 0u);
    ASSERT_EQ(listed.size(), 1u);
    // PeerIp can hold an IPv4 value alone, so it is 0 for this peer; the whole address is in Peer,
    // equal to the one in the connect report.
    EXPECT_EQ(listed[0].PeerIp, 0u) << "an IPv6 server has no IPv4 value";
    EXPECT_EQ(listed[0].Peer, connected.Peer);

    ASSERT_EQ(engine.SendTo(connected.Socket, "ping", 4), 0u);
    std::string echoed;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.RecvMemory != nullptr) {
            EXPECT_EQ(r.Peer, connected.Peer);
            echoed.append(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
            // The bytes are copied out first and then taken from the buffer, so that a later
            // report doesn't show them again. The count exceeds any length here and empties the
            // buffer whatever it holds.
            r.RecvMemory->RemoveFront(UINT32_MAX);
        }
        // TCP may deliver the answer in pieces, so they are added up: "echo:" is 5 bytes and
        // "ping" 4, which makes 9.
        return echoed.size() >= 9;
    }));
    EXPECT_EQ(echoed, "echo:ping");
}

TEST(ConnectBothFamilies, AnyAddressesFailAtOnceAndARefusedIPv6ConnectGives10061)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    for (const char* any : {"::", "0.0.0.0"}) {
        SCOPED_TRACE(any);
        TcpSocket engine;
        // The error is the return value of the call itself. No event follows to be waited for, and
        // neither a socket nor a state bit stays behind.
        EXPECT_EQ(engine.ConnectTo(Address(any), 80, 5000, 0), WSAEADDRNOTAVAIL);
        EXPECT_EQ(engine.GetSocketCount(), 0u);
        EXPECT_EQ(engine.GetState(), 0u);
    }

    TcpSocket unnamed;
    // A default NetAddress has no family, which gives an error of its own, different from that of
    // the any addresses, and it is the same for ConnectTo and Listen.
    EXPECT_EQ(unnamed.ConnectTo(NetAddress{}, 80, 5000, 0), WSAEAFNOSUPPORT) << "an address of neither family";
    EXPECT_EQ(unnamed.Listen(NetAddress{}, 0, 5000, 0), WSAEAFNOSUPPORT);
    EXPECT_EQ(unnamed.GetSocketCount(), 0u);

    uint16_t port = 0;
    Fd holder = HoldPort("::1", port);  // bound, not listening: a connect there is refused
    ASSERT_TRUE(holder);
    TcpSocket engine;
    // Here the call succeeds, unlike for the any addresses: the refusal is known only once the
    // system has tried, so it arrives with FD_CONNECT.
    ASSERT_EQ(engine.ConnectTo(Address("::1"), port, 5000, 0), 0u);
    Report refused;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        refused = r;
        return (r.Events & FD_CONNECT) != 0;
    }));
    EXPECT_EQ(refused.Result, WSAECONNREFUSED);
    EXPECT_EQ(FormatAddressWithPort(refused.Peer), "[::1]:" + std::to_string(port));
    // A failed connect leaves no entry behind, so the engine is empty again after the report.
    EXPECT_EQ(engine.GetSocketCount(), 0u);
}

TEST(ConnectBothFamilies, AMappedAddressConnectsByIPv4)
{
    uint16_t port = 0;
    Fd listener = TestPeers::ListenOnLoopback(port);  // IPv4 alone
    ASSERT_TRUE(listener);
    TcpSocket engine;
    // The listener has an IPv4 socket only, so the connect can succeed only if the engine turns
    // the mapped address into 127.0.0.1.
    ASSERT_EQ(engine.ConnectTo(Address("::ffff:127.0.0.1"), port, 5000, 0), 0u);
    TestPeers::Report connected;
    ASSERT_TRUE(TestPeers::ProcessUntil(engine, [&](const TestPeers::Report& r) {
        connected = r;
        return (r.Events & FD_CONNECT) != 0;
    }));
    EXPECT_EQ(connected.Result, 0u);
    EXPECT_EQ(connected.PeerIp, TestPeers::Loopback());
    Fd accepted = TestPeers::AcceptOne(listener);
    EXPECT_TRUE(accepted);
}
