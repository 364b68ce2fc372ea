// The window while a name takes five seconds to resolve: the real dialog (offscreen) connects
// by name, through its network core as its Connect does, to slow.bench.test, which the DNS
// server of bench/in_dns_namespace.sh answers after five seconds (127.0.0.1, where a plain
// listener accepts). The engine looks it up on a thread of its own, so the window's thread
// should not notice. Measured from the call until the connection is up, as demo_flood does:
// the gaps between the ticks of a 50 ms timer on the window's thread, goal p99 at most
// 100 ms, and how long an event posted to it every 5 ms waits. The baseline, alternating
// with it: the same dialog idle for as long. Then a connect that is abandoned a second into
// the lookup (Close Socket): how long the close and the dialog's end take, since the lookup
// cannot be interrupted and the engine waits for its thread at its end.
//
//   bench/in_dns_namespace.sh build-bench/bench/demo_slowname [rounds, default 3]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/NameSupport.h"
#include "bench/WindowProbes.h"
#include "window/DemoDialog.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using Bench::Flood::BenchDialog;
using Bench::Names::AcceptingListener;
using Bench::Names::SlowDnsName;
using namespace Bench::Window;

using Clock = std::chrono::steady_clock;

constexpr double TickGapGoalMs = 100;
constexpr auto ConnectLimit = std::chrono::seconds(15);

double Seconds(Clock::duration time)
{
    return std::chrono::duration<double>(time).count();
}

double Milliseconds(Clock::duration time)
{
    return std::chrono::duration<double, std::milli>(time).count();
}

struct WindowFigures {
    std::vector<double> TickGapsMs;
    std::vector<double> PostedMs;

    void Add(const TickGaps& ticks, const PostedLatency& posted)
    {
        TickGapsMs.insert(TickGapsMs.end(), ticks.Samples().begin(), ticks.Samples().end());
        PostedMs.insert(PostedMs.end(), posted.Samples().begin(), posted.Samples().end());
    }
    void Print(const char* what) const
    {
        const double tickP99 = Bench::Percentile(TickGapsMs, 0.99);
        std::printf("  %s: tick gap p99 %.0f ms (goal <= %.0f ms, %s), max %.0f ms; posted event p99 %.1f ms, max "
                    "%.1f ms\n",
                    what, tickP99, TickGapGoalMs, Mark(tickP99 <= TickGapGoalMs), Bench::Percentile(TickGapsMs, 1.0),
                    Bench::Percentile(PostedMs, 0.99), Bench::Percentile(PostedMs, 1.0));
    }
};

// Runs the event loop until done holds or the limit has passed; false for the limit.
template <typename Done>
bool RunUntilOrLimit(Done done, Clock::duration limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    RunUntil([&] { return done() || Clock::now() >= deadline; });
    return done();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: demo_slowname [rounds, default 3]\n");
        return 2;
    }
    if (!Bench::Names::Resolves(Bench::Names::FastDnsName)) {
        std::fprintf(stderr, "demo_slowname: %s does not resolve here; run it under bench/in_dns_namespace.sh\n",
                     Bench::Names::FastDnsName);
        return 2;
    }

    const BenchDialog bench("demo_slowname");
    AcceptingListener listener;
    WindowFigures lookup, idle;
    std::vector<double> connectSeconds, callMs;
    {
        DemoDialog dialog(bench.Options);
        dialog.show();
        RunUntilOrLimit([] { return false; }, std::chrono::milliseconds(200));
        for (int round = 0; round < rounds; ++round) {
            {
                TickGaps ticks(DemoDialog::UiTimerPeriodMs);
                PostedLatency posted(dialog);
                const Clock::time_point start = Clock::now();
                dialog.Core().Connect(SlowDnsName, listener.Port());
                callMs.push_back(Milliseconds(Clock::now() - start));
                if (!RunUntilOrLimit([&] { return dialog.Core().HasBeenConnected(); }, ConnectLimit))
                    Fail("the connect by name", 0);
                connectSeconds.push_back(Seconds(Clock::now() - start));
                ticks.Stop();
                posted.Stop();
                lookup.Add(ticks, posted);
            }
            dialog.Core().CloseSocket();
            dialog.Core().JoinWorker();
            {
                TickGaps ticks(DemoDialog::UiTimerPeriodMs);
                PostedLatency posted(dialog);
                RunUntilOrLimit([] { return false; }, std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(connectSeconds.back())));
                ticks.Stop();
                posted.Stop();
                idle.Add(ticks, posted);
            }
        }
    }
    std::printf("connect by a name that resolves in 5 s (%s), %d rounds: connected after median %.2f s; the Connect "
                "call returned after median %.2f ms\n",
                SlowDnsName, rounds, Bench::Median(connectSeconds), Bench::Median(callMs));
    lookup.Print("window from the call until connected");
    idle.Print("idle window as long, in turn (baseline)");
    std::fflush(stdout);

    // Abandoned a second into the lookup.
    auto dialog = std::make_unique<DemoDialog>(bench.Options);
    dialog->show();
    dialog->Core().Connect(SlowDnsName, listener.Port());
    RunUntilOrLimit([] { return false; }, std::chrono::seconds(1));
    Clock::time_point start = Clock::now();
    dialog->Core().CloseSocket();
    const double closeMs = Milliseconds(Clock::now() - start);
    start = Clock::now();
    dialog.reset();
    const double endSeconds = Seconds(Clock::now() - start);
    std::printf("the same connect abandoned 1 s into the lookup: Close Socket took %.2f ms; the dialog's end took %.2f s "
                "(the lookup's thread runs until its answer, 4 s later)\n",
                closeMs, endSeconds);
    return 0;
}
