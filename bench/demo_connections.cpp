// The connections window's cost, side by side with the same runs with it hidden: the real
// dialog listens, and in turn its connections window is hidden, or shown with the table
// refreshed 4 times a second, the traffic chart on and a row selected.
//
// - floods (Normal and Telnet): a peer sends as fast as the connection takes it; the
//   program's MB/s shown against hidden (goal >= 0.9), the gaps between ticks of a 50 ms
//   timer on the window's thread (p99, goal <= 100 ms) and the peak resident memory
//   (shown minus hidden, goal <= 16 MiB);
// - mixed load: 20 clients stream messages of 1 B to 64 KiB at gaps of 0 to 50 ms and 10
//   slots of short clients connect, send a line and close, while the dialog sends to a
//   client every 500 ms; the bytes read per second shown against hidden, tick p99, memory;
// - 62 idle clients: the process's CPU time over some seconds, shown against hidden (goal:
//   at most 5 % of one core more).
//
//   demo_connections [MiB per flood, at least 64; default 512] [seconds per mixed run; default 10]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/WindowProbes.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"
#include "window/DemoDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using namespace Bench::Flood;
using namespace Bench::Window;

constexpr double RatioGoal = 0.9;
constexpr double TickGapGoalMs = 100;
constexpr double MemoryGoalMiB = 16;
constexpr double CpuGoalPercent = 5;
constexpr int Rounds = 3;
constexpr int IdleClients = 62;
constexpr int IdleSeconds = 5;

// What one run of either kind measured.
struct Run {
    double Rate = 0;  // MB/s
    std::vector<double> TickGapsMs;
    uint64_t PeakMiB = 0;
};

// The connections window shown with all it can do, or left hidden.
void ShowView(DemoDialog& dialog, bool shown)
{
    if (!shown)
        return;
    dialog.ShowConnectionsAction().setChecked(true);
    dialog.ConnectionsWindow().ChartSwitch().setChecked(true);
}

// Selects the table's first row once there is one (the chart's second pair of lines).
void SelectFirstRow(DemoDialog& dialog)
{
    QTableView& table = dialog.ConnectionsWindow().Table();
    if (dialog.ConnectionsWindow().isVisible() && table.model()->rowCount() > 0 &&
        !table.selectionModel()->hasSelection())
        table.selectRow(0);
}

Run FloodRun(const DialogOptions& options, bool shown, int mode, const std::string& pattern, uint64_t total)
{
    DemoDialog dialog(options);
    dialog.show();
    ShowView(dialog, shown);
    const uint16_t port = ListenInMode(dialog, mode);
    ResetPeakMemory();
    TickGaps ticks(DemoDialog::UiTimerPeriodMs);
    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = StartPeer(port, pattern, total, sent, true);
    RunUntil([&] {
        SelectFirstRow(dialog);
        return sent.load() && dialog.Core().Engine().GetSocketCount() == 1;
    });
    const Clock::time_point end = Clock::now();
    ticks.Stop();
    peer.join();
    return Run{MegabytesPerSecond(total, end - start), ticks.Samples(), PeakMiB()};
}

bool SendWhole(int fd, const std::string& data)
{
    for (size_t at = 0; at < data.size();) {
        const ssize_t sent = send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        at += size_t(sent);
    }
    return true;
}

// Telnet lines of random lengths from 20 streaming clients, short clients beside them and
// a Send to one client every 500 ms, for `seconds`; the rate is what the worker read.
Run MixedRun(const DialogOptions& options, bool shown, int seconds)
{
    DemoDialog dialog(options);
    dialog.show();
    ShowView(dialog, shown);
    const uint16_t port = ListenInMode(dialog, 2);
    ResetPeakMemory();
    TickGaps ticks(DemoDialog::UiTimerPeriodMs);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i)
        clients.emplace_back([&, i] {
            std::mt19937 random(uint32_t(1000 + i));
            TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
            while (peer && !stop.load()) {
                std::string line(1 + random() % (64 * 1024), char('a' + random() % 26));
                line.back() = '\n';
                if (!SendWhole(peer.Get(), line))
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 51));
            }
        });
    for (int i = 0; i < 10; ++i)
        clients.emplace_back([&, i] {
            std::mt19937 random(uint32_t(2000 + i));
            while (!stop.load()) {
                TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
                if (peer)
                    SendWhole(peer.Get(), "short client\n");
                peer.Reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
            }
        });
    auto* recipients = dialog.findChild<QComboBox*>(QStringLiteral("RecipientList"));
    auto* text = dialog.findChild<QLineEdit*>(QStringLiteral("TextEdit"));
    auto* send = dialog.findChild<QPushButton*>(QStringLiteral("SendButton"));
    int sends = 0;
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        if (recipients->count() < 2)
            return;
        text->setText(QStringLiteral("mixed load %1\\r\\n").arg(++sends));
        recipients->setCurrentIndex(1 + sends % (recipients->count() - 1));
        send->click();
    });
    sender.start(500);
    const uint64_t before = dialog.Core().BytesReceived();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    RunUntil([&] {
        SelectFirstRow(dialog);
        return Clock::now() >= end;
    });
    const uint64_t read = dialog.Core().BytesReceived() - before;
    sender.stop();
    ticks.Stop();
    stop.store(true);
    dialog.Core().CloseSocket();  // the streaming clients' sends fail and they end
    for (std::thread& client : clients)
        client.join();
    return Run{MegabytesPerSecond(read, Clock::now() - start), ticks.Samples(), PeakMiB()};
}

// The process's CPU time per second of wall time with 62 idle clients connected.
double IdleCpuPercent(const DialogOptions& options, bool shown)
{
    DemoDialog dialog(options);
    dialog.show();
    ShowView(dialog, shown);
    if (shown)
        dialog.ConnectionsWindow().ChartSwitch().setChecked(false);  // the table alone
    const uint16_t port = ListenInMode(dialog, 0);
    std::vector<TestPeers::Fd> peers;
    for (int i = 0; i < IdleClients; ++i)
        peers.push_back(TestPeers::ConnectToLoopback(port));
    RunUntil([&] { return dialog.Core().Engine().GetSocketCount() == uint32_t(IdleClients + 1); });
    const Clock::time_point settled = Clock::now() + std::chrono::milliseconds(500);
    RunUntil([&] { return Clock::now() >= settled; });
    if (shown && dialog.ConnectionsWindow().Model().rowCount() != IdleClients)
        Fail("the table's rows", uint32_t(dialog.ConnectionsWindow().Model().rowCount()));
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(IdleSeconds);
    RunUntil([&] { return Clock::now() >= end; });
    const double cpu = CpuSeconds() - cpuBefore;
    return cpu / std::chrono::duration<double>(Clock::now() - start).count() * 100;
}

struct Pair {
    std::vector<double> Hidden, Shown;
    std::vector<double> ShownTicks;
    uint64_t HiddenPeak = 0, ShownPeak = 0;
    void Add(const Run& hidden, const Run& shown)
    {
        Hidden.push_back(hidden.Rate);
        Shown.push_back(shown.Rate);
        ShownTicks.insert(ShownTicks.end(), shown.TickGapsMs.begin(), shown.TickGapsMs.end());
        HiddenPeak = std::max(HiddenPeak, hidden.PeakMiB);
        ShownPeak = std::max(ShownPeak, shown.PeakMiB);
    }
    void Print(const char* what) const
    {
        const double hidden = Bench::Median(Hidden), shown = Bench::Median(Shown);
        const double ratio = shown / hidden;
        const double tick = ShownTicks.empty() ? 0 : Bench::Percentile(ShownTicks, 0.99);
        const double more = double(ShownPeak) - double(HiddenPeak);
        std::printf("%s, median of %d: shown %.0f MB/s, hidden %.0f MB/s, ratio %.2f (goal >= %.1f, %s); shown tick gap "
                    "p99 %.0f ms (goal <= %.0f ms, %s); peak VmHWM shown %llu MiB, hidden %llu MiB, %+.0f MiB "
                    "(goal <= %.0f MiB, %s)\n",
                    what, int(Hidden.size()), shown, hidden, ratio, RatioGoal, Mark(ratio >= RatioGoal), tick,
                    TickGapGoalMs, Mark(tick <= TickGapGoalMs), static_cast<unsigned long long>(ShownPeak),
                    static_cast<unsigned long long>(HiddenPeak), more, MemoryGoalMiB, Mark(more <= MemoryGoalMiB));
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (mebibytes < 64 || seconds < 2) {
        std::fprintf(stderr, "usage: demo_connections [MiB per flood, at least 64; default 512] "
                             "[seconds per mixed run, at least 2; default 10]\n");
        return 2;
    }
    const BenchDialog bench("demo_connections");
    const DialogOptions& options = bench.Options;

    for (int mode : {0, 2}) {
        const std::string pattern = Pattern(mode);
        const uint64_t total = WholeMessages(mode, mebibytes << 20);
        Pair pair;
        for (int round = 0; round < Rounds; ++round) {
            const Run hidden = FloodRun(options, false, mode, pattern, total);
            pair.Add(hidden, FloodRun(options, true, mode, pattern, total));
        }
        const std::string what = std::string("flood ") + FloodNames[mode] + ", " + std::to_string(mebibytes) + " MiB";
        pair.Print(what.c_str());
    }

    Pair mixed;
    for (int round = 0; round < Rounds; ++round) {
        const Run hidden = MixedRun(options, false, seconds);
        mixed.Add(hidden, MixedRun(options, true, seconds));
    }
    mixed.Print(("mixed Telnet, " + std::to_string(seconds) + " s").c_str());

    std::vector<double> hidden, shown;
    for (int round = 0; round < Rounds; ++round) {
        hidden.push_back(IdleCpuPercent(options, false));
        shown.push_back(IdleCpuPercent(options, true));
    }
    const double more = Bench::Median(shown) - Bench::Median(hidden);
    std::printf("%d idle clients, %d s, median of %d: CPU shown %.2f %%, hidden %.2f %% of one core, %+.2f %% "
                "(goal <= %.0f %%, %s)\n",
                IdleClients, IdleSeconds, Rounds, Bench::Median(shown), Bench::Median(hidden), more, CpuGoalPercent,
                Mark(more <= CpuGoalPercent));
    return 0;
}
