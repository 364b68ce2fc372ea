// The whole program under a flood: the real dialog listens, a peer thread sends as fast as
// the connection takes it, and every byte goes through the worker, the receive routine of
// the mode, the log and the pane. Beside it, in the same run and with the same peer, the
// bare engine's receive rate: a ProcessEvents loop that empties RecvMemory after each call.
// Per mode: the program's MB/s, the engine's, their ratio; the 99th percentile of the gaps
// between the ticks of a 50 ms timer on the window's thread; the 99th percentile of how long
// an event posted to the window's thread every 5 ms waits (a stand-in for input); the peak
// resident memory. Beside them the network core without a window, its log taken by a
// reader that discards it, as every entry: its MB/s and ratio. Then the same window
// figures for floods of tiny messages. Every figure is printed beside its goal.
//
//   demo_flood [MiB per mode, at least 64; default 2048]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/WindowProbes.h"
#include "window/DemoDialog.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"
#include "tests/support/LoadHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using namespace Bench::Flood;
using namespace Bench::Window;

constexpr double RatioGoal = 0.5;
constexpr double TickGapGoalMs = 100;
constexpr double PostedGoalMs = 50;
constexpr uint64_t PeakGoalMiB = 160;

// Rounds per mode, the bare engine's, the core's and the window's runs in turn, so that a
// busy moment of the machine hits them alike; the bare engine's rate alone moves by a
// factor of two from one run to the next here.
constexpr int Rounds = 5;

struct ProgramFigures {
    double MegabytesPerSecond = 0;
    std::vector<double> TickGapsMs;
    std::vector<double> PostedMs;
    uint64_t PeakMiB = 0;
    bool PeakOfThisRun = false;
    double Seconds = 0;

    // The figures of several runs: their gaps and latencies together, the highest peak.
    void Add(const ProgramFigures& run)
    {
        TickGapsMs.insert(TickGapsMs.end(), run.TickGapsMs.begin(), run.TickGapsMs.end());
        PostedMs.insert(PostedMs.end(), run.PostedMs.begin(), run.PostedMs.end());
        PeakMiB = std::max(PeakMiB, run.PeakMiB);
        PeakOfThisRun = run.PeakOfThisRun;
    }
};

double PercentileOf(const std::vector<double>& values, double fraction)
{
    return values.empty() ? 0 : Bench::Percentile(values, fraction);
}

// The real dialog as a server in the mode, flooded by the same peer: from the peer's start
// until the worker has seen the connection's close, that is, has handled every byte.
ProgramFigures ProgramRun(const DialogOptions& options, int mode, const std::string& pattern, uint64_t total)
{
    ProgramFigures figures;
    DemoDialog dialog(options);
    dialog.show();
    const uint16_t port = ListenInMode(dialog, mode);

    figures.PeakOfThisRun = ResetPeakMemory();
    TickGaps ticks(DemoDialog::UiTimerPeriodMs);
    PostedLatency posted(dialog);

    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = StartPeer(port, pattern, total, sent, true);
    // The peer is done once the server has closed the connection, after its last byte.
    RunUntil([&] { return sent.load() && dialog.Core().Engine().GetSocketCount() == 1; });
    const Clock::time_point end = Clock::now();
    // The window's figures include the ticks that move what is still pending into the pane.
    for (uint64_t shown = ~0ull; shown != dialog.LinesShown() || dialog.Core().Log().PendingSize() != 0;) {
        shown = dialog.LinesShown();
        const Clock::time_point settle = Clock::now() + std::chrono::milliseconds(3 * DemoDialog::UiTimerPeriodMs);
        RunUntil([&] { return Clock::now() >= settle; });
    }
    ticks.Stop();
    posted.Stop();
    peer.join();

    figures.Seconds = std::chrono::duration<double>(end - start).count();
    figures.MegabytesPerSecond = MegabytesPerSecond(total, end - start);
    figures.TickGapsMs = ticks.Samples();
    figures.PostedMs = posted.Samples();
    figures.PeakMiB = PeakMiB();
    return figures;
}

// The network core alone, as the program runs without a window, in the mode and flooded
// by the same peer; a thread takes every entry of its log and drops it.
double CoreRun(int mode, const std::string& pattern, uint64_t total)
{
    NetworkCore core({}, {});
    std::thread reader([&core] {
        while (core.Log().WaitAndTakePieces(LogReader::First, [](std::string_view) {}) != 0) {
        }
    });
    core.SetMode(DemoMode(mode));
    const uint16_t port = TestPeers::FreePort();
    core.Listen(TestPeers::Loopback(), "127.0.0.1", port);
    if (core.Engine().GetSocketCount() != 1)
        Fail("Listen", 0);

    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = StartPeer(port, pattern, total, sent, true);
    // No window, so no timer wakes the event loop: it looks every millisecond, carrying out
    // what the worker asks of this thread.
    while (!(sent.load() && core.Engine().GetSocketCount() == 1)) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Clock::time_point end = Clock::now();
    peer.join();
    core.BeginShutdown();
    core.JoinWorker();
    core.Log().StopWaitingForPending();
    reader.join();
    return MegabytesPerSecond(total, end - start);
}

void PrintWindowFigures(const ProgramFigures& program)
{
    const double tickP99 = PercentileOf(program.TickGapsMs, 0.99);
    const double postedP99 = PercentileOf(program.PostedMs, 0.99);
    std::printf("  tick gap p99 %.0f ms (goal <= %.0f ms, %s), max %.0f ms; posted event p99 %.1f ms (goal <= %.0f ms, "
                "%s), max %.1f ms; peak VmHWM %llu MiB (goal <= %llu MiB, %s; %s)\n",
                tickP99, TickGapGoalMs, Mark(tickP99 <= TickGapGoalMs), PercentileOf(program.TickGapsMs, 1.0),
                postedP99, PostedGoalMs, Mark(postedP99 <= PostedGoalMs), PercentileOf(program.PostedMs, 1.0),
                static_cast<unsigned long long>(program.PeakMiB), static_cast<unsigned long long>(PeakGoalMiB),
                Mark(program.PeakMiB <= PeakGoalMiB),
                program.PeakOfThisRun ? "process-wide, reset before each run" : "process-wide since start");
}

// `bytes` of one message repeated, as whole messages.
std::string Repeated(const std::string& message)
{
    std::string pattern;
    while (pattern.size() < (4u << 20))
        pattern += message;
    return pattern;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    if (mebibytes < 64) {
        std::fprintf(stderr, "usage: demo_flood [MiB per mode, at least 64, default 2048]\n");
        return 2;
    }

    const BenchDialog bench("demo_flood");
    const DialogOptions& options = bench.Options;

    for (int mode = 0; mode < 3; ++mode) {
        const std::string pattern = Pattern(mode);
        // Whole messages only, so that the last one is complete.
        const uint64_t total = WholeMessages(mode, mebibytes << 20);
        std::vector<double> engineRates, programRates, coreRates, seconds;
        ProgramFigures rounds;
        for (int round = 0; round < Rounds; ++round) {
            engineRates.push_back(EngineRun(pattern, total));
            coreRates.push_back(CoreRun(mode, pattern, total));
            const ProgramFigures program = ProgramRun(options, mode, pattern, total);
            programRates.push_back(program.MegabytesPerSecond);
            seconds.push_back(program.Seconds);
            rounds.Add(program);
        }
        const double engine = Bench::Median(engineRates);
        const double program = Bench::Median(programRates);
        const double ratio = program / engine;
        std::printf("flood %s, %llu MiB in %.1f s, median of %d: program %.0f MB/s, bare engine %.0f MB/s, ratio %.2f "
                    "(goal >= %.1f, %s)\n",
                    FloodNames[mode], static_cast<unsigned long long>(mebibytes), Bench::Median(seconds), Rounds,
                    program, engine, ratio, RatioGoal, Mark(ratio >= RatioGoal));
        PrintWindowFigures(rounds);
        const double core = Bench::Median(coreRates);
        std::printf("  without a window, into a reader that discards: %.0f MB/s, ratio %.2f (goal >= %.1f, %s)\n", core,
                    core / engine, RatioGoal, Mark(core / engine >= RatioGoal));
        std::fflush(stdout);
    }

    // Many tiny messages: a line costs the pane far more than its bytes.
    struct SmallFlood {
        const char* Name;
        int Mode;
        std::string Message;
        uint64_t Bytes;
    };
    const SmallFlood smallFloods[] = {
        {"10 MB of bare line feeds, Normal", 0, "\n", 10'000'000},
        {"2 MB of 5-byte datablocks, Prefixed", 1, std::string("\x05\x00\x00\x00x", 5), 2'000'000},
        {"2 MB of 2-byte lines, Telnet", 2, "x\n", 2'000'000},
    };
    for (const SmallFlood& flood : smallFloods) {
        const std::string pattern = Repeated(flood.Message);
        const ProgramFigures program = ProgramRun(options, flood.Mode, pattern, flood.Bytes);
        std::printf("small messages: %s in %.1f s\n", flood.Name, program.Seconds);
        PrintWindowFigures(program);
        std::fflush(stdout);
    }
    return 0;
}
