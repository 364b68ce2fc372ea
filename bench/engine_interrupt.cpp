// Latency of an interrupting call: GetConnectedSockets from the main thread while the
// event loop thread waits in ProcessEvents with an infinite time-out (a server with one
// idle client). The call fires the wake timer, waits until the loop lets go of the engine
// mutex, lists and returns: one wake-up of the loop and one of the caller. The baseline,
// in the same run, is the round trip of a raw poll() on an eventfd: the main thread
// writes one eventfd and waits in poll() on another, which the waiting thread writes as
// soon as its poll() returns, again two wake-ups. The two kinds of call alternate, with a
// pause before each so that the other thread is back in its wait.
#include "bench/BenchSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Percentile;

using Clock = std::chrono::steady_clock;

constexpr int Calls = 10000;
constexpr auto Pause = std::chrono::microseconds(200);

double Microseconds(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The raw pair: Wake is written by the caller, Done by the waiting thread.
class RawWaiter {
public:
    RawWaiter()
        : Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), Done(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          Thread([this] { Run(); })
    {
    }
    ~RawWaiter()
    {
        Stop.store(true);
        Signal(Wake.Get());
        Thread.join();
    }
    // One round trip, in microseconds.
    double RoundTrip()
    {
        const Clock::time_point start = Clock::now();
        Signal(Wake.Get());
        pollfd ready{Done.Get(), POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            Fail("raw poll", 0);
        const Clock::time_point end = Clock::now();
        Drain(Done.Get());
        return Microseconds(start, end);
    }

private:
    static void Signal(int descriptor)
    {
        const uint64_t one = 1;
        if (write(descriptor, &one, sizeof one) != sizeof one)
            Fail("eventfd write", 0);
    }
    static void Drain(int descriptor)
    {
        uint64_t count = 0;
        (void)!read(descriptor, &count, sizeof count);
    }
    void Run()
    {
        while (!Stop.load()) {
            pollfd ready{Wake.Get(), POLLIN, 0};
            if (poll(&ready, 1, -1) != 1)
                continue;
            Drain(Wake.Get());
            Signal(Done.Get());
        }
    }

    TestPeers::Fd Wake;
    TestPeers::Fd Done;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

}  // namespace

int main()
{
    TcpSocket engine;
    uint16_t port = 0;
    uint32_t error = TestPeers::ListenOnFreePort(engine, port, TcpSocket::InfiniteWait);
    if (error != 0)
        Fail("Listen", error);
    TestPeers::Fd client = TestPeers::ConnectToLoopback(port);
    if (!client)
        Fail("connect", 0);

    // The event loop: it ends when the engine is closed (10057).
    std::atomic<bool> accepted{false};
    std::thread loop([&engine, &accepted] {
        for (;;) {
            const TestPeers::Report r = TestPeers::Process(engine);
            if (r.Events & FD_ACCEPT)
                accepted.store(true);
            if (r.Result == WSAENOTCONN)
                return;
            if (r.Result != 0)
                Fail("ProcessEvents", r.Result);
        }
    });
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!accepted.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!accepted.load())
        Fail("accept", 0);

    RawWaiter raw;
    SocketIpList list(64, 64);
    std::vector<double> engineTimes, rawTimes;
    engineTimes.reserve(Calls);
    rawTimes.reserve(Calls);
    for (int call = 0; call < Calls; ++call) {
        std::this_thread::sleep_for(Pause);
        const Clock::time_point start = Clock::now();
        error = engine.GetConnectedSockets(list);
        const Clock::time_point end = Clock::now();
        if (error != 0 || list.Count() != 1)
            Fail("GetConnectedSockets", error);
        engineTimes.push_back(Microseconds(start, end));

        std::this_thread::sleep_for(Pause);
        rawTimes.push_back(raw.RoundTrip());
    }
    engine.Close();
    loop.join();

    const double engineMedian = Percentile(engineTimes, 0.5);
    const double rawMedian = Percentile(rawTimes, 0.5);
    std::printf("interrupt an infinite wait (%d calls): GetConnectedSockets median %.1f us, p99 %.1f us; "
                "raw eventfd+poll round trip median %.1f us, p99 %.1f us; median ratio %.2f (goal <= 2.0)\n",
                Calls, engineMedian, Percentile(engineTimes, 0.99), rawMedian, Percentile(rawTimes, 0.99),
                engineMedian / rawMedian);
    return 0;
}
