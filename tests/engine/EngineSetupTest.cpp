// TcpSocket set-up and teardown: one role at a time, failed set-up leaves nothing open,
// a refused connect ends the client, and the queries.
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace TestPeers;

namespace {

TEST(EngineSetup, ASecondListenIsRefusedAndTheFirstListenerStillAccepts)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(0, port, 5000, 300), 0u);
    EXPECT_EQ(engine.GetState(), StateServer);
    // An engine with a role refuses a second one of either kind, whatever the port, and the count
    // of 1 shows that the refused calls left no socket in the table.
    EXPECT_EQ(engine.Listen(0, FreePort(), 5000, 300), WSAEISCONN);
    EXPECT_EQ(engine.ConnectTo(Loopback(), port, 5000, 0), WSAEISCONN);
    EXPECT_EQ(engine.GetSocketCount(), 1u);

    Fd client = ConnectToLoopback(port);
    ASSERT_TRUE(client);
    const Report accepted = Process(engine);
    EXPECT_EQ(accepted.Result, 0u);
    EXPECT_EQ(accepted.Events, FD_ACCEPT);
    EXPECT_EQ(accepted.PeerIp, Loopback());
    EXPECT_NE(accepted.Socket, 0u);
    EXPECT_EQ(engine.GetState(), StateServer | StateConnected);
    EXPECT_EQ(engine.GetSocketCount(), 2u);
}

TEST(EngineSetup, ListenOnAPortInUseFailsAndLeavesTheEngineEmpty)
{
    uint16_t port = 0;
    Fd other = ListenOnLoopback(port);
    TcpSocket engine;
    EXPECT_EQ(engine.Listen(0, port, 5000, 300), WSAEADDRINUSE);
    EXPECT_EQ(engine.GetSocketCount(), 0u);
    EXPECT_EQ(engine.GetState(), 0u);
}

TEST(EngineSetup, ListeningAgainRightAfterACloseWorks)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(0, port, 5000, 300), 0u);
    Fd client = ConnectToLoopback(port);
    Process(engine);
    // The engine closes first, with the client still open, so the kernel may keep the old
    // connection on this port for a while. The next Listen has to bind in spite of it.
    ASSERT_EQ(engine.Close(), 0u);
    EXPECT_EQ(engine.GetState(), 0u);
    EXPECT_EQ(engine.Listen(0, port, 5000, 300), 0u);
}

TEST(EngineSetup, CloseOnAnEmptyEngineCreatesNothing)
{
    TcpSocket engine;
    // Close finds nothing to do before it needs any synchronisation objects, and SyncCreated
    // confirms that none were made.
    EXPECT_EQ(engine.Close(), WSAENOTCONN);
    EXPECT_FALSE(engine.SyncCreated());
}

TEST(EngineSetup, TheListenPortIsTheOneGivenOrTheOneTheSystemChose)
{
    TcpSocket engine;
    uint16_t port = 7;
    EXPECT_EQ(engine.GetListenPort(port), WSAEINVAL);  // no server yet
    EXPECT_EQ(port, 0u);

    ASSERT_EQ(engine.Listen(Loopback(), 0, 5000, 0), 0u);
    ASSERT_EQ(engine.GetListenPort(port), 0u);
    ASSERT_NE(port, 0u);
    Fd client = ConnectToLoopback(port);  // the port is the listener's: a peer gets in
    ASSERT_TRUE(client);
    const Report accepted = Process(engine);
    EXPECT_EQ(accepted.Events, FD_ACCEPT);
    uint16_t again = 0;
    EXPECT_EQ(engine.GetListenPort(again), 0u);  // clients in the table change nothing
    EXPECT_EQ(again, port);
    ASSERT_EQ(engine.Close(), 0u);
    EXPECT_EQ(engine.GetListenPort(again), WSAEINVAL);

    const uint16_t given = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), given, 5000, 0), 0u);
    EXPECT_EQ(engine.GetListenPort(port), 0u);
    EXPECT_EQ(port, given);
    ASSERT_EQ(engine.Close(), 0u);

    uint16_t server = 0;
    Fd listener = ListenOnLoopback(server);
    TcpSocket outgoing;
    ASSERT_EQ(outgoing.ConnectTo(Loopback(), server, 5000, 0), 0u);
    EXPECT_EQ(outgoing.GetListenPort(port), WSAEINVAL);  // a client has no listener
}

TEST(EngineSetup, ARefusedConnectEndsTheClient)
{
    TcpSocket engine;
    // Nobody listens on the port, yet ConnectTo succeeds: it only starts the connect, and the
    // refusal comes from a later Process with FD_CONNECT.
    ASSERT_EQ(engine.ConnectTo(Loopback(), FreePort(), 5000, 0), 0u);
    EXPECT_EQ(engine.GetState(), StateClient);
    const Report refused = Process(engine);
    EXPECT_EQ(refused.Result, WSAECONNREFUSED);
    EXPECT_EQ(refused.Events, FD_CONNECT);
    EXPECT_EQ(refused.PeerIp, Loopback());
    // Unlike an entry closed by its peer, which stays until the next call, this one is gone by the
    // time the report is returned.
    EXPECT_EQ(engine.GetSocketCount(), 0u);
    EXPECT_EQ(engine.GetState(), 0u);
    EXPECT_EQ(Process(engine).Result, WSAENOTCONN);
}

TEST(EngineSetup, ConnectingTo0000FailsAtOnce)
{
    TcpSocket engine;
    EXPECT_EQ(engine.ConnectTo(0, 80, 5000, 0), WSAEADDRNOTAVAIL);
    EXPECT_EQ(engine.GetSocketCount(), 0u);
}

TEST(EngineSetup, AClientConnectsAndListsItsServer)
{
    uint16_t port = 0;
    Fd listener = ListenOnLoopback(port);
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectTo(Loopback(), port, 5000, 0), 0u);
    const Report connected = Process(engine);
    EXPECT_EQ(connected.Result, 0u);
    EXPECT_EQ(connected.Events & FD_CONNECT, FD_CONNECT);
    EXPECT_EQ(engine.GetState(), StateClient | StateConnected);

    SocketIpList list(8, 8);
    ASSERT_EQ(engine.GetConnectedSockets(list), 0u);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.SocketAt(0), connected.Socket);
    EXPECT_EQ(list.IpAt(0), Loopback());
}

TEST(EngineSetup, LocalAddressesAreIPv4WithSocketZero)
{
    TcpSocket engine;
    SocketIpList list(40, 40);
    // A stale pair: it must be gone after a failure, and after a success its socket 7 would break
    // the check for socket 0.
    list.Add(7, 7);
    const uint32_t result = engine.GetLocalIPs(list);
    if (result != 0) {
        EXPECT_EQ(list.Count(), 0u);  // emptied first, whatever failed
        GTEST_SKIP() << "this host's name does not resolve: " << result;
    }
    ASSERT_GE(list.Count(), 1u);
    for (uint32_t i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.SocketAt(i), 0u);
        EXPECT_NE(list.IpAt(i), 0u);
    }
}

TEST(EngineSetup, FormatEventsNamesTheBitsInItsOrder)
{
    // The order is the formatter's own, not that of the bit values: 0x21 is FD_READ (1) plus
    // FD_CLOSE (0x20), and the close is named first. Each name is followed by a space, the last
    // one too; no events at all give four dashes without one.
    struct Case {
        uint32_t Events;
        const char* Text;
    } cases[] = {
        {0, "----"},
        {0x21, "FD_CLOSE FD_READ "},
        {FD_CLOSE | FD_TIMEOUT, "FD_CLOSE FD_TIMEOUT "},
        {FD_READ | FD_WRITE, "FD_READ FD_WRITE "},
        {0xFFFFFFFF,
         "FD_ACCEPT FD_CONNECT FD_CLOSE FD_TIMEOUT FD_READ FD_WRITE FD_OOB FD_QOS FD_GROUP_QOS "
         "FD_ROUTING_INTERFACE_CHANGE FD_ADDRESS_LIST_CHANGE "},
    };
    for (const Case& c : cases) {
        char text[200];
        // Filler without a zero byte, so a missing terminator shows up in the comparison.
        std::memset(text, 'z', sizeof text);
        TcpSocket::FormatEvents(c.Events, text);
        EXPECT_STREQ(text, c.Text);
    }
    // Room for all names, 136 characters, and the terminator: the smallest buffer that takes any
    // event mask.
    char all[137];
    TcpSocket::FormatEvents(0xFFFFFFFF, all);
    EXPECT_EQ(std::strlen(all), 136u);
}

// At namespace scope because the tick source reads it from a lambda without captures.
uint32_t FakeTick = 0;

TEST(EngineSetup, TheClockContinuesAcrossAWrapOfTheTickCounter)
{
    TcpSocket engine;
    engine.SetTickSource([] { return FakeTick; });
    FakeTick = 0xFFFFFF00u;
    EXPECT_EQ(engine.TickCount64(), 0xFFFFFF00ull);
    // A tick below the previous one is taken as a wrap and adds 2^32: after 0xFFFFFF00, a tick of
    // 0x10 gives 2^32 + 16. The rise to 0x20 adds nothing more.
    FakeTick = 0x10;
    EXPECT_EQ(engine.TickCount64(), (1ull << 32) + 0x10);
    FakeTick = 0x20;
    EXPECT_EQ(engine.TickCount64(), (1ull << 32) + 0x20);
    // Even a small step back, here from 0x20 to 0x5, counts as a whole wrap, so the tick source
    // must not run backwards.
    FakeTick = 0x5;
    EXPECT_EQ(engine.TickCount64(), (2ull << 32) + 0x5);
}

}  // namespace
