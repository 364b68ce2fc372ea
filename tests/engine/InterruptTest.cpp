// Any number of threads interrupting the event loop, while sends re-arm the wake timer for
// the idle check: every call gets in promptly, none waits for the idle time.
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace TestPeers;
using Clock = std::chrono::steady_clock;

namespace {

TEST(Interrupt, TwoThreadsGetInPromptlyWhileTheirSendsRearmTheWakeTimer)
{
    constexpr int Rounds = 10000;
    constexpr int32_t IdleSeconds = 5;  // a lost wake-up would cost up to this
    const auto bound = std::chrono::seconds(1);

    TcpSocket engine;
    uint16_t port = 0;
    uint32_t listened = WSAEADDRINUSE;
    for (int attempt = 0; attempt < 20 && listened == WSAEADDRINUSE; ++attempt) {
        port = FreePort();
        listened = engine.Listen(Loopback(), port, TcpSocket::InfiniteWait, IdleSeconds);
    }
    ASSERT_EQ(listened, 0u);
    Fd peers[2] = {ConnectToLoopback(port), ConnectToLoopback(port)};
    std::vector<SocketHandle> accepted;
    while (accepted.size() < 2) {
        const Report r = Process(engine);
        ASSERT_EQ(r.Result, 0u);
        if (r.Events & FD_ACCEPT)
            accepted.push_back(r.Socket);
    }

    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop.load())
            Process(engine);
    });

    // Each round, one thread sends while the other lists, and both wait for each other
    // at its end, so that neither comes to rescue the other from a lost wake-up.
    std::barrier roundEnd(2);
    std::mutex slowestLock;
    Clock::duration slowest{};
    std::atomic<bool> hung{false};
    const auto caller = [&](int self) {
        SocketIpList list(256, 256);
        Clock::duration mine{};
        for (int round = 0; round < Rounds && !hung.load(); ++round) {
            const auto start = Clock::now();
            if ((round + self) % 2 == 0)
                EXPECT_EQ(engine.SendTo(accepted[size_t(self)], "x", 1), 0u);  // runs the idle check: re-arms
            else
                EXPECT_EQ(engine.GetConnectedSockets(list), 0u);
            mine = std::max(mine, Clock::now() - start);
            if (mine >= bound)
                hung.store(true);  // one is enough; the rest would each wait as long
            roundEnd.arrive_and_wait();
        }
        roundEnd.arrive_and_drop();
        std::lock_guard<std::mutex> lock(slowestLock);
        slowest = std::max(slowest, mine);
    };
    std::thread first(caller, 0);
    std::thread second(caller, 1);
    first.join();
    second.join();
    stop.store(true);
    SocketIpList list(256, 256);
    engine.GetConnectedSockets(list);  // wakes the loop to see the stop
    loop.join();

    EXPECT_LT(slowest, bound) << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    EXPECT_EQ(list.Count(), 2u);
    if (!hung.load()) {
        for (const Fd& peer : peers)
            EXPECT_EQ(ReceiveUpTo(peer.Get(), Rounds / 2), std::string(Rounds / 2, 'x'));
    }
}

}  // namespace
