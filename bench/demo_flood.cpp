// The whole program under a flood: the real dialog listens, a peer thread sends as fast as
// the connection takes it, and every byte goes through the worker, the receive routine of
// the mode, the log and the pane. Beside it, in the same run and with the same peer, the
// bare engine's receive rate: a ProcessEvents loop that empties RecvMemory after each call.
// One line per mode: the program's MB/s, the engine's MB/s, their ratio, the 99th
// percentile and the longest of the gaps between the ticks of a 50 ms timer on the
// window's thread (the longest against its goal), and the peak resident memory while the
// program ran that mode.
//
//   demo_flood [MiB per mode, at least 64; default 2048]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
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

using Bench::Fail;
using namespace Bench::Flood;

// The window stays usable under a flood: no gap between two of its ticks is longer.
constexpr double TickGapGoalMs = 250;

// Starts the peak resident size again from the current size (Linux 4.0 and later).
bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

// Runs the event loop until `done` holds.
template <typename Done>
void RunUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct ProgramFigures {
    double MegabytesPerSecond = 0;
    double TickGapP99Ms = 0;
    double TickGapMaxMs = 0;
    uint64_t PeakBytes = 0;
    bool PeakOfThisRun = false;
    double Seconds = 0;
};

// The real dialog as a server in the mode, flooded by the same peer: from the peer's start
// until the worker has seen the connection's close, that is, has handled every byte.
ProgramFigures ProgramRun(const DialogOptions& options, int mode, const std::string& pattern, uint64_t total)
{
    static const char* const ModeNames[] = {"Normal", "Prefixed", "Telnet"};
    ProgramFigures figures;
    DemoDialog dialog(options);
    dialog.show();
    auto* modeList = dialog.findChild<QComboBox*>(QStringLiteral("ModeList"));
    auto* pane = dialog.findChild<QPlainTextEdit*>(QStringLiteral("LogEdit"));
    auto* portEdit = dialog.findChild<QLineEdit*>(QStringLiteral("PortEdit"));
    auto* listenButton = dialog.findChild<QPushButton*>(QStringLiteral("ListenButton"));
    if (modeList == nullptr || pane == nullptr || portEdit == nullptr || listenButton == nullptr)
        Fail("finding the controls", 0);
    if (mode != 0) {
        // What a user's pick in the list does.
        modeList->setCurrentIndex(modeList->findText(QString::fromLatin1(ModeNames[mode])));
        emit modeList->activated(modeList->currentIndex());
    }
    const uint16_t port = TestPeers::FreePort();
    portEdit->setText(QString::number(port));
    listenButton->click();
    if (dialog.Core().Engine().GetSocketCount() != 1)
        Fail("Listen", 0);
    RunUntil([&] { return !pane->document()->isEmpty(); });

    figures.PeakOfThisRun = ResetPeakMemory();
    std::vector<double> gaps;
    gaps.reserve(1 << 16);
    QElapsedTimer sinceTick;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { gaps.push_back(double(sinceTick.nsecsElapsed()) / 1e6); sinceTick.restart(); });
    sinceTick.start();
    probe.start(DemoDialog::UiTimerPeriodMs);

    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = StartPeer(port, pattern, total, sent);
    // The peer's close is reported once every byte before it has been read; the flood is
    // larger than what the sockets buffer, so the peer cannot be done before the accept.
    RunUntil([&] { return sent.load() && dialog.Core().Engine().GetSocketCount() == 1; });
    const Clock::time_point end = Clock::now();
    probe.stop();
    peer.join();

    figures.Seconds = std::chrono::duration<double>(end - start).count();
    figures.MegabytesPerSecond = MegabytesPerSecond(total, end - start);
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        figures.TickGapP99Ms = gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))];
        figures.TickGapMaxMs = gaps.back();
    }
    figures.PeakBytes = ProcessStatusBytes("VmHWM:");
    return figures;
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

    // The program's own place for its instance count, away from a running copy.
    std::string directory = (std::filesystem::temp_directory_path() / "demo_flood.XXXXXX").string();
    if (mkdtemp(directory.data()) == nullptr)
        Fail("mkdtemp", 0);
    DialogOptions options;
    options.InstanceDirectory = directory;
    options.Core.LocalAddressSource = [](SocketIpList& list) {
        list.Clear();
        list.Add(0, TestPeers::Loopback());
        return 0u;
    };

    static const char* const Modes[] = {"Normal (raw text)", "Prefixed (1 KiB datablocks)", "Telnet (80-char lines)"};
    for (int mode = 0; mode < 3; ++mode) {
        const std::string pattern = Pattern(mode);
        // Whole messages only, so that the last one is complete.
        const uint64_t total = (mebibytes << 20) / FloodMessage(mode, 0).size() * FloodMessage(mode, 0).size();
        const double engine = EngineRun(pattern, total);
        const ProgramFigures program = ProgramRun(options, mode, pattern, total);
        std::printf("flood %s, %llu MiB in %.0f s: program %.1f MB/s, bare engine %.0f MB/s, ratio %.4f; "
                    "tick gap p99 %.0f ms, max %.0f ms (goal < %.0f ms); peak VmHWM %llu MiB (%s)\n",
                    Modes[mode], static_cast<unsigned long long>(mebibytes), program.Seconds,
                    program.MegabytesPerSecond, engine, program.MegabytesPerSecond / engine, program.TickGapP99Ms,
                    program.TickGapMaxMs, TickGapGoalMs, static_cast<unsigned long long>(program.PeakBytes >> 20),
                    program.PeakOfThisRun ? "process-wide, reset before this mode" : "process-wide since start");
        std::fflush(stdout);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
