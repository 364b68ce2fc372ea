// Idle supervision: silent connections are shut down at their limit (with the 100 ms
// allowance), never earlier, and the wake timer is armed for the least recently active.
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <map>
#include <thread>

using namespace TestPeers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(IdleTimeout, SilentClientsCloseAtTheirLimitAndActiveOnesStay)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    // A wait time-out far beyond the limits: only the wake timer can end the waits in time.
    ASSERT_EQ(engine.Listen(Loopback(), port, 20000, 2), 0u);
    Fd silent = ConnectToLoopback(port);
    Fd later = ConnectToLoopback(port);
    Fd active = ConnectToLoopback(port);

    // Times measured before what they stand for, so that a delay of this thread can only
    // make an idle time look longer: the engine accepts within the calls from here on.
    const auto accepting = Clock::now();
    std::vector<SocketHandle> order;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.Events == FD_ACCEPT)
            order.push_back(r.Socket);
        return order.size() == 3;
    }));

    const auto start = Clock::now();
    std::atomic<bool> stop{false};
    Clock::time_point laterSentAt;  // read after the join
    std::thread peers([&] {
        bool laterSent = false;
        while (!stop) {
            if (!laterSent && Clock::now() - start >= 1s) {
                laterSentAt = Clock::now();
                SendAll(later.Get(), "x");  // one sign of life, 1 s in
                laterSent = true;
            }
            SendAll(active.Get(), "y");
            std::this_thread::sleep_for(300ms);
        }
    });
    std::map<SocketHandle, Clock::time_point> timedOut;
    const bool finished = ProcessUntil(
        engine,
        [&](const Report& r) {
            const auto now = Clock::now();
            if (r.RecvMemory)
                r.RecvMemory->RemoveFront(UINT32_MAX);
            if (r.Events & FD_CLOSE) {
                EXPECT_EQ(r.Events, FD_CLOSE | FD_TIMEOUT);
                timedOut[r.Socket] = now;
            }
            return timedOut.size() >= 2 && now - start > 3500ms;
        },
        15s);
    stop = true;
    peers.join();
    ASSERT_TRUE(finished);

    const SocketHandle silentSocket = order[0], laterSocket = order[1], activeSocket = order[2];
    ASSERT_TRUE(timedOut.count(silentSocket));
    ASSERT_TRUE(timedOut.count(laterSocket));
    EXPECT_FALSE(timedOut.count(activeSocket)) << "a client that keeps talking stays";
    // Never before the limit less its allowance; well before the 20 s wait time-out.
    const auto silentAfter = timedOut[silentSocket] - accepting;
    EXPECT_GE(silentAfter, 1900ms);
    EXPECT_LE(silentAfter, 10s) << "the wake timer, not the wait time-out, ends the wait";
    const auto laterAfter = timedOut[laterSocket] - laterSentAt;
    EXPECT_GE(laterAfter, 1900ms);
    EXPECT_LE(laterAfter, 10s);

    // The peer of a timed-out connection sees its end of stream, and sends are refused.
    char byte;
    EXPECT_EQ(recv(silent.Get(), &byte, 1, 0), 0);
    EXPECT_EQ(engine.GetSocketCount(), 2u);
}

TEST(IdleTimeout, SendToAConnectionTheIdleCheckShutDownIsRefused)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 20000, 1), 0u);
    Fd client = ConnectToLoopback(port);
    SocketHandle accepted = 0;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.Events == FD_ACCEPT)
            accepted = r.Socket;
        return (r.Events & FD_TIMEOUT) != 0;
    }));
    EXPECT_EQ(engine.SendTo(accepted, "late", 4), WSAESHUTDOWN);
}

TEST(IdleTimeout, NoLimitMeansNoSupervision)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 300, 0), 0u);
    Fd client = ConnectToLoopback(port);
    const auto start = Clock::now();
    while (Clock::now() - start < 1500ms)
        EXPECT_EQ(Process(engine).Events & FD_CLOSE, 0u);
    EXPECT_EQ(engine.GetSocketCount(), 2u);
}

}  // namespace
