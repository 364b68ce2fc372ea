// A dual-stack server against an IPv4-only one: the network core in Normal mode, its log
// taken by a reader that discards it (as the program runs without a window), flooded by two
// peers at once with the flood benchmarks' peer and messages (bench/FloodSupport.h), each
// sending half the bytes. Dual-stack: the core listens on the any address (NetAddress{},
// one socket on :: for both families), one peer connects to 127.0.0.1 and one to ::1. The
// baseline: the core listens on 127.0.0.1 and both peers connect there. The clock runs from
// the peers' start until the core has closed both connections, after their last bytes.
// The two alternate for five rounds; printed: the medians and their ratio, goal at least 0.9.
//
//   core_dualstack [MiB per run, at least 64; default 2048]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "core/NetworkCore.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using namespace Bench::Flood;

constexpr double RatioGoal = 0.9;
constexpr int Rounds = 5;

// The core listening on bind, flooded by one peer to each of the two addresses.
double CoreRun(const NetAddress& bind, const char* bindText, const char* firstPeer, const char* secondPeer,
               const std::string& pattern, uint64_t total)
{
    NetworkCore core({}, {});
    std::thread reader([&core] {
        while (core.Log().WaitAndTakePieces(LogReader::First, [](std::string_view) {}) != 0) {
        }
    });
    core.Listen(bind, bindText, 0);
    uint16_t port = 0;
    if (core.Engine().GetSocketCount() != 1 || core.Engine().GetListenPort(port) != 0)
        Fail("Listen", 0);

    const Clock::time_point start = Clock::now();
    std::atomic<bool> firstDone{false}, secondDone{false};
    std::thread first = StartPeerTo(firstPeer, port, pattern, total / 2, firstDone, true);
    std::thread second = StartPeerTo(secondPeer, port, pattern, total - total / 2, secondDone, true);
    // No window, so no timer wakes the event loop: it looks every millisecond, carrying out
    // what the worker asks of this thread.
    while (!(firstDone.load() && secondDone.load() && core.Engine().GetSocketCount() == 1)) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point end = Clock::now();
    first.join();
    second.join();
    if (core.BytesReceived() != total)
        Fail("the byte count", 0);
    core.BeginShutdown();
    core.JoinWorker();
    core.Log().StopWaitingForPending();
    reader.join();
    return MegabytesPerSecond(total, end - start);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    if (mebibytes < 64) {
        std::fprintf(stderr, "usage: core_dualstack [MiB per run, at least 64, default 2048]\n");
        return 2;
    }
    const std::string pattern = Pattern(0);
    // Whole messages for each peer.
    const uint64_t message = FloodMessage(0, 0).size();
    const uint64_t total = (mebibytes << 20) / (2 * message) * (2 * message);
    std::vector<double> dual, v4;
    for (int round = 0; round < Rounds; ++round) {
        dual.push_back(CoreRun(NetAddress{}, "All local IP's", "127.0.0.1", "::1", pattern, total));
        v4.push_back(CoreRun(NetAddress::V4(TestPeers::Loopback()), "127.0.0.1", "127.0.0.1", "127.0.0.1", pattern,
                             total));
    }
    const double dualRate = Bench::Median(dual), v4Rate = Bench::Median(v4);
    std::printf("two peers flood the core (Normal), %llu MiB per run, median of %d: dual-stack on :: with an IPv4 and "
                "an IPv6 peer %.0f MB/s, IPv4-only on 127.0.0.1 with two IPv4 peers %.0f MB/s, ratio %.2f "
                "(goal >= %.1f, %s)\n",
                static_cast<unsigned long long>(mebibytes), Rounds, dualRate, v4Rate, dualRate / v4Rate, RatioGoal,
                Mark(dualRate / v4Rate >= RatioGoal));
    return 0;
}
