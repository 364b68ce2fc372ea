// Repeat in the real window: the dialog (offscreen) listens, one peer connects and reads,
// and Repeat sends a one-byte text every 1 ms until stopped. The peer stamps each byte as
// it arrives (it acknowledges every read at once, so that the sender's Nagle wait never
// holds a byte back for a delayed acknowledgement); the gaps between those stamps are the
// gaps between the sends. Beside them the gaps between the ticks of a 50 ms timer on the
// window's thread and how long an event posted to it waits, while every send is logged
// into the pane.
//
//   demo_repeat [seconds, at least 1; default 60]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/WindowProbes.h"
#include "window/DemoDialog.h"
#include "core/SendRepeat.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using Bench::Flood::BenchDialog;
using Bench::Flood::ListenInMode;
using namespace Bench::Window;
using Clock = std::chrono::steady_clock;

constexpr double SpacingP50GoalMs = 1;
constexpr double SpacingP99GoalMs = 5;
constexpr double TickGapGoalMs = 100;

// Reads until the connection ends, stamping every byte with the time its read returned.
class StampingPeer {
public:
    explicit StampingPeer(uint16_t port) : Peer(TestPeers::ConnectToLoopback(port))
    {
        if (!Peer)
            Fail("the peer's connect", 0);
        Reader = std::thread([this] { Run(); });
    }
    ~StampingPeer() { Stop(); }
    StampingPeer(const StampingPeer&) = delete;
    StampingPeer& operator=(const StampingPeer&) = delete;

    void Stop()
    {
        Stopping = true;
        if (Reader.joinable())
            Reader.join();
    }
    // After Stop.
    const std::vector<Clock::time_point>& Stamps() const { return Arrivals; }
    // Any thread.
    uint64_t Received() const { return Count.load(); }

private:
    void Run()
    {
        char buffer[4096];
        Arrivals.reserve(1 << 20);
        while (!Stopping) {
            pollfd ready{Peer.Get(), POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = recv(Peer.Get(), buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            const Clock::time_point now = Clock::now();
            Arrivals.insert(Arrivals.end(), size_t(got), now);
            Count += uint64_t(got);
            const int on = 1;
            setsockopt(Peer.Get(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        }
    }

    TestPeers::Fd Peer;
    std::atomic<bool> Stopping{false};
    std::atomic<uint64_t> Count{0};
    std::vector<Clock::time_point> Arrivals;  // the reader's until Stop
    std::thread Reader;
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds < 1) {
        std::fprintf(stderr, "usage: demo_repeat [seconds, at least 1, default 60]\n");
        return 2;
    }
    const BenchDialog bench("demo_repeat");
    DemoDialog dialog(bench.Options);
    dialog.show();
    const uint16_t port = ListenInMode(dialog, 0);
    StampingPeer peer(port);
    auto* recipients = dialog.findChild<QComboBox*>(QStringLiteral("RecipientList"));
    RunUntil([&] { return recipients->count() >= 2; });  // "All Clients" and the peer

    dialog.findChild<QLineEdit*>(QStringLiteral("TextEdit"))->setText(QStringLiteral("x"));
    dialog.findChild<QLineEdit*>(QStringLiteral("RepeatCountEdit"))->clear();
    dialog.findChild<QLineEdit*>(QStringLiteral("RepeatEveryEdit"))->setText(QStringLiteral("1"));
    auto* repeat = dialog.findChild<QPushButton*>(QStringLiteral("RepeatButton"));
    TickGaps ticks(DemoDialog::UiTimerPeriodMs);
    PostedLatency posted(dialog);
    const Clock::time_point start = Clock::now();
    repeat->click();
    if (!dialog.Core().Repeat().IsRunning())
        Fail("starting the repeat", 0);
    RunUntil([&] { return Clock::now() - start >= std::chrono::seconds(seconds); });
    repeat->click();
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    ticks.Stop();
    posted.Stop();
    // Every byte the engine took reaches the peer.
    const uint64_t sent = dialog.Core().SendBytesTaken();
    const Clock::time_point waitFrom = Clock::now();
    RunUntil([&] { return peer.Received() >= sent || Clock::now() - waitFrom > std::chrono::seconds(10); });
    peer.Stop();

    const std::vector<Clock::time_point>& stamps = peer.Stamps();
    std::vector<double> gaps;
    for (size_t i = 1; i < stamps.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    const double p50 = gaps.empty() ? 0 : Bench::Percentile(gaps, 0.5);
    const double p99 = gaps.empty() ? 0 : Bench::Percentile(gaps, 0.99);
    const double tickP99 = ticks.Percentile(0.99);
    if (std::getenv("DEMO_REPEAT_SPREAD") != nullptr)
        for (double f : {0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999})
            std::printf("  p%g %.3f ms\n", f * 100, Bench::Percentile(gaps, f));
    std::printf("repeat every 1 ms for %.1f s: %llu sends (%.0f per second), %zu bytes arrived\n", ran,
                static_cast<unsigned long long>(sent), double(sent) / ran, stamps.size());
    std::printf("  spacing at the peer: p50 %.2f ms (goal %.0f ms, %s), p99 %.2f ms (goal <= %.0f ms, %s), max %.1f ms\n",
                p50, SpacingP50GoalMs, Mark(p50 >= 0.5 * SpacingP50GoalMs && p50 <= 1.5 * SpacingP50GoalMs), p99,
                SpacingP99GoalMs, Mark(p99 <= SpacingP99GoalMs), gaps.empty() ? 0 : Bench::Percentile(gaps, 1.0));
    std::printf("  window: tick gap p99 %.0f ms (goal <= %.0f ms, %s), max %.0f ms; posted event p99 %.1f ms, max %.1f ms\n",
                tickP99, TickGapGoalMs, Mark(tickP99 <= TickGapGoalMs), ticks.Percentile(1.0),
                posted.Samples().empty() ? 0 : Bench::Percentile(posted.Samples(), 0.99),
                posted.Samples().empty() ? 0 : Bench::Percentile(posted.Samples(), 1.0));
    return 0;
}
