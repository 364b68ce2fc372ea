// The wake timer and the wait over handles: due times, consumption of the auto-reset
// signal, fairness, and waits that cost no CPU time.
#include "engine/TcpSocket.h"
#include "engine/platform/Sockets.h"
#include "engine/platform/WakeTimer.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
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

// A waiting thread costs next to no CPU time; one that spins takes most of a core even
// on a loaded machine, far more than this share of the time that passed.
constexpr double BusyShare = 0.2;

double WallSeconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

TEST(WakeTimer, ArmedForNowWakesAWaitingThread)
{
    WakeTimer timer;
    ASSERT_EQ(timer.Create(), 0u);
    uint64_t ready = 0;
    std::atomic<pid_t> waiterId{0};
    const auto start = Clock::now();
    std::thread waiter([&] {
        waiterId = KernelThreadId();
        ready = WaitOn(timer, Platform::InfiniteWait);
    });
    EXPECT_TRUE(WaitUntil([&] { return waiterId != 0 && InPoll(waiterId); })) << "the thread waits";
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

    // At once, then later: the "at once" may be another thread's interrupt, so it stays,
    // and the later due time comes after it.
    ASSERT_EQ(timer.FireNow(), 0u);
    ASSERT_EQ(timer.Arm(300 * 10000), 0u);
    EXPECT_EQ(WaitOn(timer, 0), 1u);
    timer.Consume();
    start = Clock::now();
    EXPECT_EQ(WaitOn(timer, 3000), 1u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
}

// What the idle check asks for after every event: a due time that only moves later leaves
// the sooner one armed; one that comes sooner, or any after the timer fired or was taken
// by "at once", is armed.
TEST(WakeTimer, ArmingNoLaterThanKeepsASoonerDueTime)
{
    WakeTimer timer;
    ASSERT_EQ(timer.Create(), 0u);
    const auto firesWithin = [&timer](std::chrono::milliseconds limit) {
        const auto start = Clock::now();
        const bool fired = WaitOn(timer, 3000) == 1 && Clock::now() - start < limit;
        timer.Consume();
        return fired;
    };

    ASSERT_EQ(timer.Arm(30 * 10000), 0u);
    ASSERT_EQ(timer.ArmNoLaterThan(5000ull * 10000), 0u);
    EXPECT_TRUE(firesWithin(std::chrono::seconds(2))) << "the sooner due time stays";

    ASSERT_EQ(timer.Arm(5000ull * 10000), 0u);
    ASSERT_EQ(timer.ArmNoLaterThan(30 * 10000), 0u);
    EXPECT_TRUE(firesWithin(std::chrono::seconds(2))) << "a sooner one replaces a later one";

    // Fired and consumed: nothing is due, so a later time is armed.
    ASSERT_EQ(timer.ArmNoLaterThan(300 * 10000), 0u);
    EXPECT_EQ(WaitOn(timer, 0), 0u);
    EXPECT_TRUE(firesWithin(std::chrono::seconds(2))) << "armed once nothing is due";

    // "At once" takes the due time back, so the next one is armed however late.
    ASSERT_EQ(timer.Arm(30 * 10000), 0u);
    ASSERT_EQ(timer.FireNow(), 0u);
    EXPECT_EQ(WaitOn(timer, 0), 1u);
    timer.Consume();
    ASSERT_EQ(timer.ArmNoLaterThan(300 * 10000), 0u);
    EXPECT_TRUE(firesWithin(std::chrono::seconds(2))) << "armed after at once";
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
    // The writers go on until their sockets are shut down, so that a busy machine that
    // holds one of them back only makes the test take longer.
    const std::string lots(1 << 20, 'd');
    const auto keepWriting = [&lots](int descriptor) {
        while (SendAll(descriptor, lots)) {
        }
    };
    std::thread firstWriter(keepWriting, first.Get());
    std::thread secondWriter(keepWriting, second.Get());
    // Both connections have more waiting than one read takes, and keep it so.
    EXPECT_TRUE(WaitUntil([&] {
        return BytesWaiting(int(accepted[0])) >= 32768 && BytesWaiting(int(accepted[1])) >= 32768;
    }));
    // Every report names the socket served. Whenever the other one had data waiting after
    // a call, the next call must serve that other one: data only grows between calls.
    SocketHandle last = 0;
    bool otherWaiting = false;
    int contended = 0, repeats = 0;
    const bool done = ProcessUntil(engine, [&](const Report& r) {
        if (r.Socket == 0)
            return false;
        if (otherWaiting) {
            ++contended;
            repeats += r.Socket == last;
        }
        if (r.RecvMemory)
            r.RecvMemory->RemoveFront(UINT32_MAX);
        last = r.Socket;
        otherWaiting = BytesWaiting(int(last == accepted[0] ? accepted[1] : accepted[0])) > 0;
        return contended == 20;
    });
    shutdown(first.Get(), SHUT_RDWR);
    shutdown(second.Get(), SHUT_RDWR);
    engine.Close();
    firstWriter.join();
    secondWriter.join();
    ASSERT_TRUE(done) << "only " << contended << " calls found both sockets ready";
    EXPECT_EQ(repeats, 0) << "a busy socket must not starve the other";
}

// A server with `clients` accepted clients whose first write events have been reported.
struct QuietServer {
    TcpSocket Engine;
    std::vector<Fd> Peers;
    std::vector<SocketHandle> Accepted;

    explicit QuietServer(int clients)
    {
        uint16_t port = 0;
        if (ListenOnFreePort(Engine, port, 200) != 0)
            return;
        for (int i = 0; i < clients; ++i) {
            Peers.push_back(ConnectToLoopback(port));
            ProcessUntil(Engine, [&](const Report& r) {
                if (r.Events & FD_ACCEPT)
                    Accepted.push_back(r.Socket);
                return Accepted.size() == size_t(i + 1);
            });
        }
        while (Process(Engine).Result != ERROR_TIMEOUT) {
        }
    }
    void Send(int client, const std::string& text)
    {
        SendAll(Peers[size_t(client)].Get(), text);
        Arrived(client, text.size());
    }
    void Arrived(int client, size_t bytes)
    {
        EXPECT_TRUE(WaitUntil([&] { return BytesWaiting(int(Accepted[size_t(client)])) >= int(bytes); }));
    }
    void ResetArrived(int client)
    {
        EXPECT_TRUE(WaitUntil([&] { return ConnectionFailed(int(Accepted[size_t(client)])); }));
    }
    SocketHandle NextRead()
    {
        const Report r = Process(Engine);
        return (r.Events & FD_READ) ? r.Socket : 0;
    }
};

TEST(Wait, AHandleThatBecomesReadyWithinARoundIsServedInItsTurn)
{
    // Clients 0 to 3 sit after the listener in wait order. With client 3 served last and
    // clients 0 and 2 waiting, client 0 is next; then client 1 has data too, and it comes
    // before client 2, as a probe of every handle at each call would have it.
    QuietServer server(4);
    ASSERT_EQ(server.Accepted.size(), 4u);
    server.Send(3, "3");
    ASSERT_EQ(server.NextRead(), server.Accepted[3]);
    server.Send(0, "0");
    server.Send(2, "2");
    EXPECT_EQ(server.NextRead(), server.Accepted[0]);
    server.Send(1, "1");
    EXPECT_EQ(server.NextRead(), server.Accepted[1]);
    EXPECT_EQ(server.NextRead(), server.Accepted[2]);
}

TEST(Wait, TheRoundGoesOnWhenTheEntryServedLastIsRemoved)
{
    // Client 1, the last entry, is served and closes with a reset while client 0 still
    // waits in the round; the removal leaves the last served position beyond the table.
    QuietServer server(2);
    ASSERT_EQ(server.Accepted.size(), 2u);
    server.Send(0, "first");
    ASSERT_EQ(server.NextRead(), server.Accepted[0]);
    server.Send(0, "second");
    Reset(server.Peers[1]);
    server.ResetArrived(1);
    const Report closed = Process(server.Engine);
    ASSERT_EQ(closed.Socket, server.Accepted[1]);
    ASSERT_EQ(closed.Events, uint32_t(FD_CLOSE));
    const Report next = Process(server.Engine);
    EXPECT_EQ(next.Result, 0u);
    EXPECT_EQ(next.Socket, server.Accepted[0]);
    EXPECT_EQ(next.Events, uint32_t(FD_READ));
}

TEST(Wait, AHandleLeftFromTheLastProbeIsTestedAgainBeforeItIsServed)
{
    // Clients 0 to 2 have data waiting and client 3 is silent. After the first report a
    // failed send removes one of the two still waiting, and client 3's entry moves into
    // its place: it must not be served as if it were ready.
    QuietServer server(4);
    ASSERT_EQ(server.Accepted.size(), 4u);
    for (int i = 0; i < 3; ++i)
        server.Send(i, "from " + std::to_string(i));

    const SocketHandle first = server.NextRead();
    ASSERT_NE(first, 0u);
    const int removed = first == server.Accepted[0] ? 1 : 0;
    Reset(server.Peers[removed]);
    server.ResetArrived(removed);
    EXPECT_EQ(server.Engine.SendTo(server.Accepted[removed], "x", 1), uint32_t(WSAECONNRESET));
    ASSERT_EQ(server.Engine.GetSocketCount(), 4u);

    std::vector<SocketHandle> read{first};
    int empty = 0;
    for (Report r = Process(server.Engine); r.Result != ERROR_TIMEOUT; r = Process(server.Engine)) {
        empty += r.Events == 0;
        if (r.Events & FD_READ)
            read.push_back(r.Socket);
        ASSERT_LT(read.size() + empty, 6u);
    }
    EXPECT_EQ(empty, 1) << "only the wake-up of the send's interrupting lock reports nothing";
    std::vector<SocketHandle> expected;
    for (int i = 0; i < 3; ++i)
        if (i != removed)
            expected.push_back(server.Accepted[i]);
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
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
    EXPECT_LT(CpuSeconds() - cpu, BusyShare * WallSeconds(wallStart));
}

TEST(Wait, AnInfiniteWaitOverIdleConnectionsCostsNoCpuTime)
{
    ServerWithClient server(TcpSocket::InfiniteWait);
    Fd second = ConnectToLoopback(server.Port);
    std::atomic<int> reports{0}, writeEvents{0};
    std::atomic<pid_t> loopId{0};
    std::thread loop([&] {
        loopId = KernelThreadId();
        for (Report r = Process(server.Engine); r.Result != WSAENOTCONN; r = Process(server.Engine)) {
            writeEvents += (r.Events & FD_WRITE) != 0;
            ++reports;
        }
    });
    // Both clients' first write events are reported and the loop is back in its wait.
    EXPECT_TRUE(WaitUntil([&] { return writeEvents == 2 && InPoll(loopId); })) << reports;
    const int settled = reports.load();
    const double cpu = CpuSeconds();
    const auto wallStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuSeconds() - cpu, BusyShare * WallSeconds(wallStart));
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
