// The wake timer and the wait over handles: due times, consumption of the auto-reset
// signal, fairness, and waits that cost no CPU time.
#include "engine/TcpSocket.h"
#include "engine/platform/Sockets.h"
#include "engine/platform/WakeTimer.h"
#include "tests/engine/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace TestPeers;
using Clock = std::chrono::steady_clock;

namespace {

uint64_t WaitOn(WakeTimer& timer, uint32_t limitMs)
{
    WaitHandle handle = &timer;
    uint64_t ready = 0;
    EXPECT_EQ(Platform::PollHandles(&handle, 1, limitMs, ready), 0u);
    return ready;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(WakeTimer, ArmedForNowWakesAWaitingThread)
{
    WakeTimer timer;
    ASSERT_EQ(timer.Create(), 0u);
    uint64_t ready = 0;
    const auto start = Clock::now();
    std::thread waiter([&] { ready = WaitOn(timer, Platform::InfiniteWait); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(timer.Arm(0), 0u);
    waiter.join();
    EXPECT_EQ(ready, 1u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(WakeTimer, OneWaitOrProbeConsumesTheSignal)
{
    WakeTimer timer;
    ASSERT_EQ(timer.Create(), 0u);
    ASSERT_EQ(timer.FireNow(), 0u);
    EXPECT_EQ(WaitOn(timer, 0), 1u) << "signalled until consumed";
    EXPECT_EQ(WaitOn(timer, 0), 1u);
    EXPECT_TRUE(timer.Consume());
    EXPECT_EQ(WaitOn(timer, 0), 0u);
    EXPECT_FALSE(timer.Consume());

    ASSERT_EQ(timer.Arm(10 * 10000), 0u);  // 10 ms
    EXPECT_EQ(WaitOn(timer, 2000), 1u);
    EXPECT_TRUE(timer.Consume());
    EXPECT_EQ(WaitOn(timer, 0), 0u);
}

TEST(WakeTimer, ArmingAgainReplacesTheDueTime)
{
    WakeTimer timer;
    ASSERT_EQ(timer.Create(), 0u);
    ASSERT_EQ(timer.Arm(5000ull * 10000), 0u);  // 5 s, then sooner
    ASSERT_EQ(timer.Arm(30 * 10000), 0u);
    auto start = Clock::now();
    EXPECT_EQ(WaitOn(timer, 3000), 1u);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    timer.Consume();

    ASSERT_EQ(timer.FireNow(), 0u);  // at once, then later: the earlier signal is gone
    ASSERT_EQ(timer.Arm(300 * 10000), 0u);
    start = Clock::now();
    EXPECT_EQ(WaitOn(timer, 3000), 1u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
}

TEST(Wait, TheFairWaitAlternatesBetweenHandlesThatStayReady)
{
    // Two connected sockets whose peers keep data waiting: both stay signalled.
    uint16_t port = 0;
    TcpSocket engine;
    port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 5000, 0), 0u);
    Fd first = ConnectToLoopback(port), second = ConnectToLoopback(port);
    std::vector<SocketHandle> accepted;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.Events & FD_ACCEPT)
            accepted.push_back(r.Socket);
        return accepted.size() == 2;
    }));
    const std::string lots(4 << 20, 'd');
    std::thread firstWriter([&] { SendAll(first.Get(), lots); });
    std::thread secondWriter([&] { SendAll(second.Get(), lots); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // both sockets fill up
    // Served sockets, skipping write events, while both have data.
    std::vector<SocketHandle> served;
    const bool done = ProcessUntil(engine, [&](const Report& r) {
        if (r.Events & FD_READ)
            served.push_back(r.Socket);
        if (r.RecvMemory)
            r.RecvMemory->RemoveFront(UINT32_MAX);
        return served.size() == 40;
    });
    shutdown(first.Get(), SHUT_RDWR);
    shutdown(second.Get(), SHUT_RDWR);
    engine.Close();
    firstWriter.join();
    secondWriter.join();
    ASSERT_TRUE(done);
    int alternations = 0;
    for (size_t i = 1; i < served.size(); ++i)
        alternations += served[i] != served[i - 1];
    EXPECT_GE(alternations, 30) << "a busy socket must not starve the other";
}

TEST(Wait, IdleSocketsCostNoCpuTime)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 300, 0), 0u);
    std::vector<Fd> peers;
    for (int i = 0; i < 4; ++i)
        peers.push_back(ConnectToLoopback(port));
    // Accepts and first write events, until the engine is quiet.
    while (Process(engine).Result != ERROR_TIMEOUT) {
    }
    const auto start = Clock::now();
    EXPECT_EQ(Process(engine).Result, ERROR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));

    const double cpu = CpuSeconds();
    const auto wallStart = Clock::now();
    while (Clock::now() - wallStart < std::chrono::seconds(1))
        EXPECT_EQ(Process(engine).Result, ERROR_TIMEOUT);
    EXPECT_LT(CpuSeconds() - cpu, 0.05);
}

TEST(Wait, AnInfiniteWaitOverIdleConnectionsCostsNoCpuTime)
{
    ServerWithClient server(Platform::InfiniteWait);
    Fd second = ConnectToLoopback(server.Port);
    std::atomic<int> reports{0};
    std::thread loop([&] {
        while (Process(server.Engine).Result != WSAENOTCONN)
            ++reports;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // accepts and first write events
    const int settled = reports.load();
    const double cpu = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuSeconds() - cpu, 0.05);
    EXPECT_EQ(reports.load(), settled) << "nothing to report while the peers are silent";
    server.Engine.Close();
    loop.join();
}

TEST(Wait, SocketHandlesAreNeverZeroEvenWithStandardInputClosed)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        SocketHandle socket = 0;
        const bool ok = Platform::StartNetworking() == 0 && Platform::OpenTcpSocket(socket) == 0 && socket != 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
