// Values a caller may pass that the engine must refuse without harm: idle limits the
// timer cannot hold, and a send to the listener's handle.
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

using namespace TestPeers;

namespace {

// No close (and so no idle close) of the connection within a second.
bool StaysOpenForASecond(TcpSocket& engine)
{
    // ProcessUntil gives false when the second passes without a match, hence the negation.
    // WSAENOTCONN counts as a close as well, because that is what the engine answers once its
    // connection is gone.
    return !ProcessUntil(
        engine, [](const Report& r) { return (r.Events & FD_CLOSE) != 0 || r.Result == WSAENOTCONN; },
        std::chrono::seconds(1));
}

// Both set-up calls take the idle limit, so every case goes through Listen and then ConnectTo,
// with a new engine for each so that one result cannot colour the next.
TEST(CallerValues, IdleLimitsBeyondTheTimerOrBelowZeroAreRefusedAndChangeNothing)
{
    struct Case {
        const char* Name;
        int32_t IdleSeconds;
        uint32_t Expected;
    };
    const Case cases[] = {
        {"the largest accepted", MaxIdleSecondsLimit, 0},
        {"one past it", MaxIdleSecondsLimit + 1, WSA_INVALID_PARAMETER},
        {"the largest of all", INT32_MAX, WSA_INVALID_PARAMETER},
        {"negative", -1, WSA_INVALID_PARAMETER},
        {"the most negative", INT32_MIN, WSA_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            TcpSocket engine;
            const uint16_t port = FreePort();
            ASSERT_EQ(engine.Listen(Loopback(), port, 200, c.IdleSeconds), c.Expected);
            if (c.Expected == 0) {
                Fd client = ConnectToLoopback(port);
                ASSERT_TRUE(ProcessUntil(engine, [](const Report& r) { return (r.Events & FD_ACCEPT) != 0; }));
                // A limit that overflowed on its way to a deadline would end the connection early;
                // a quiet second shows that the largest value is really held.
                EXPECT_TRUE(StaysOpenForASecond(engine));
                EXPECT_EQ(engine.GetSocketCount(), 2u);
            } else {
                EXPECT_EQ(engine.GetState(), 0u);
                EXPECT_EQ(engine.GetSocketCount(), 0u);
                // Same engine, same port, valid limit: a role left set would give WSAEISCONN, a
                // socket left bound WSAEADDRINUSE.
                EXPECT_EQ(engine.Listen(Loopback(), port, 200, 1), 0u) << "the refusal left nothing behind";
            }
        }
        {
            TcpSocket engine;
            uint16_t port = 0;
            Fd listener = ListenOnLoopback(port);
            ASSERT_TRUE(listener);
            ASSERT_EQ(engine.ConnectTo(Loopback(), port, 200, c.IdleSeconds), c.Expected);
            if (c.Expected == 0) {
                // The accepted end is held until the block ends, so no close can come from the
                // peer during the quiet second.
                Fd server = AcceptOne(listener);
                ASSERT_TRUE(ProcessUntil(engine, [](const Report& r) { return (r.Events & FD_CONNECT) != 0; }));
                EXPECT_TRUE(StaysOpenForASecond(engine));
                EXPECT_EQ(engine.GetState(), StateClient | StateConnected);
            } else {
                EXPECT_EQ(engine.GetState(), 0u);
                EXPECT_EQ(engine.GetSocketCount(), 0u);
                // A started connect would make the listener readable; poll returning 0 after 100
                // ms means that nothing reached its backlog.
                pollfd request{listener.Get(), POLLIN, 0};
                EXPECT_EQ(poll(&request, 1, 100), 0) << "no connect was started";
            }
        }
    }
}

// The engine's listening socket on this port, found among the process's descriptors.
SocketHandle ListenerOn(uint16_t port)
{
    // Starts after the three standard streams. Numbers that are not open, or are not sockets, fail
    // in getsockopt and are passed over.
    for (int descriptor = 3; descriptor < 4096; ++descriptor) {
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // SO_ACCEPTCONN is what tells the listener from an accepted connection, which has the same
        // local port.
        if (getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
            getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            ntohs(address.sin_port) == port)
            return SocketHandle(descriptor);
    }
    return 0;
}

TEST(CallerValues, SendToTheListenersHandleIsRefusedAndTheServerGoesOnAccepting)
{
    ServerWithClient server(300);
    ASSERT_NE(server.Accepted, 0u);
    const SocketHandle listener = ListenerOn(server.Port);
    ASSERT_NE(listener, 0u);

    // The handle belongs to an open socket of the engine, yet it has no peer, so the send is
    // answered as for a missing connection.
    EXPECT_EQ(server.Engine.SendTo(listener, "x", 1), WSAENOTCONN);
    EXPECT_EQ(server.Engine.GetSocketCount(), 2u);
    EXPECT_EQ(server.Engine.GetState(), StateServer | StateConnected);

    Fd another = ConnectToLoopback(server.Port);
    ASSERT_TRUE(another);
    ASSERT_TRUE(ProcessUntil(server.Engine, [](const Report& r) { return (r.Events & FD_ACCEPT) != 0; }));
    EXPECT_EQ(server.Engine.GetSocketCount(), 3u);
    EXPECT_EQ(server.Engine.SendTo(server.Accepted, "still", 5), 0u);
    EXPECT_EQ(ReceiveUpTo(server.Client.Get(), 5), "still");
}

}  // namespace
