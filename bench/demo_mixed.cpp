// The whole program under a mixed load, per mode: the real dialog listens; 20 clients
// stream whole messages of the mode of 1 B to 64 KiB at random gaps of 0 to 50 ms; 10 slots
// of short clients connect, send a little and close, or reset (SO_LINGER 0); every 3 s the
// dialog sends a text to one client, chosen in "to:", as a user would; every 20 s (and once
// in a short run) a client floods 32 MiB. Per mode it prints:
//
// - bytes: what the clients sent against the bytes the worker read (the sum of the counts
//   its "N Bytes received." lines give). The clients that close normally must arrive
//   exactly; what a reset client sent may be discarded by the reset, so it is a range.
// - accept latency: per short client, its connect() duration plus the time until the
//   worker has handled as many accepts as connects have returned so far (the accepts come
//   in backlog order; p99 and max).
// - the 32 MiB floods' time from connect() to the server's close after their last byte;
// - the gaps between ticks of a 50 ms timer on the window's thread (p99, max), the peak
//   resident memory.
//
// With --connections the connections window is shown the whole time, its traffic chart on,
// so that the same figures show what the window costs.
//
//   demo_mixed [--connections] [seconds per mode; default 120; 10 for a smoke run]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/WindowProbes.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/TestPeers.h"
#include "window/DemoDialog.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using namespace Bench::Window;
using Bench::Flood::BenchDialog;
using Bench::Flood::ListenInMode;
using Clock = std::chrono::steady_clock;

constexpr int StreamingClients = 20;
constexpr int ShortClientSlots = 10;
constexpr uint32_t MaxMessage = 64 * 1024;
constexpr int MaxGapMs = 50;
constexpr int SendPeriodMs = 3000;
constexpr int FloodPeriodS = 20;
constexpr uint64_t FloodBytes = 32ull << 20;

constexpr double AcceptGoalMs = 1000;
constexpr double FloodGoalS = 2;
constexpr double TickGapGoalMs = 100;

// One whole message of the mode with `size` bytes on the wire (at least 5 in Prefixed mode).
std::string Message(int mode, uint32_t size, std::mt19937& random)
{
    std::string message(size, char('a' + random() % 26));
    if (mode == 1) {
        if (message.size() < 5)
            message.resize(5, 'p');
        const uint32_t blocksize = uint32_t(message.size());
        std::memcpy(message.data(), &blocksize, 4);  // little-endian on this host
    } else if (mode == 2) {
        message.back() = '\n';
    }
    return message;
}

struct Shared {
    std::atomic<bool> Stop{false};
    std::atomic<uint64_t> ExactBytes{0};    // from clients that closed normally
    std::atomic<uint64_t> ResetBytes{0};    // from clients that reset
    std::atomic<uint64_t> ConnectsReturned{0};
    std::atomic<uint64_t> ConnectFailures{0};
    std::mutex Lock;
    std::vector<double> AcceptMs;  // guarded by Lock
    std::vector<double> FloodS;    // guarded by Lock
};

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

// Waits until the server has closed the connection (after reading everything before our FIN).
void WaitForServerClose(int fd)
{
    shutdown(fd, SHUT_WR);
    char ignored[4096];
    while (recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
}

void Stream(uint16_t port, int mode, uint32_t seed, Shared& shared)
{
    std::mt19937 random(seed);
    TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
    if (!peer)
        Fail("a streaming client's connect", 0);
    shared.ConnectsReturned.fetch_add(1);
    uint64_t sent = 0;
    while (!shared.Stop.load()) {
        const std::string message = Message(mode, 1 + random() % MaxMessage, random);
        if (!SendWhole(peer.Get(), message))
            Fail("a streaming client's send", 0);
        sent += message.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % (MaxGapMs + 1)));
    }
    WaitForServerClose(peer.Get());
    shared.ExactBytes.fetch_add(sent);
}

void ShortClients(uint16_t port, int mode, uint32_t seed, const NetworkCore& core, Shared& shared)
{
    std::mt19937 random(seed);
    while (!shared.Stop.load()) {
        const Clock::time_point start = Clock::now();
        TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
        if (!peer) {
            shared.ConnectFailures.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const uint64_t returned = shared.ConnectsReturned.fetch_add(1) + 1;
        while (core.AcceptsHandled() < returned && !shared.Stop.load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        {
            const std::lock_guard<std::mutex> lock(shared.Lock);
            shared.AcceptMs.push_back(waited);
        }
        const std::string message = Message(mode, 1 + random() % 256, random);
        const bool sent = SendWhole(peer.Get(), message);
        if (random() % 2 == 0) {
            const linger reset{1, 0};
            setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            if (sent)
                shared.ResetBytes.fetch_add(message.size());
        } else if (sent) {
            WaitForServerClose(peer.Get());
            shared.ExactBytes.fetch_add(message.size());
        }
        peer.Reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
    }
}

void Flood(uint16_t port, int mode, Shared& shared)
{
    std::string pattern;
    for (uint32_t i = 0; pattern.size() < (4u << 20); ++i)
        pattern += FloodMessage(mode, i);
    const uint64_t total = Bench::Flood::WholeMessages(mode, FloodBytes);
    const Clock::time_point start = Clock::now();
    TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
    if (!peer)
        Fail("the flood's connect", 0);
    shared.ConnectsReturned.fetch_add(1);
    for (uint64_t left = total; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, pattern.size()));
        if (!SendWhole(peer.Get(), pattern.substr(0, n)))
            Fail("the flood's send", 0);
        left -= n;
    }
    WaitForServerClose(peer.Get());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    shared.ExactBytes.fetch_add(total);
    const std::lock_guard<std::mutex> lock(shared.Lock);
    shared.FloodS.push_back(seconds);
}

void MixedRun(const DialogOptions& options, int mode, int seconds, bool connectionsShown)
{
    static const char* const ModeNames[] = {"Normal", "Prefixed", "Telnet"};
    DemoDialog dialog(options);
    dialog.show();
    if (connectionsShown) {
        dialog.ShowConnectionsAction().setChecked(true);
        dialog.ConnectionsWindow().ChartSwitch().setChecked(true);
    }
    auto* recipients = dialog.findChild<QComboBox*>(QStringLiteral("RecipientList"));
    auto* textEdit = dialog.findChild<QLineEdit*>(QStringLiteral("TextEdit"));
    auto* sendButton = dialog.findChild<QPushButton*>(QStringLiteral("SendButton"));
    if (recipients == nullptr || textEdit == nullptr || sendButton == nullptr)
        Fail("finding the controls", 0);
    const uint16_t port = ListenInMode(dialog, mode);

    const bool peakOfThisRun = ResetPeakMemory();
    TickGaps ticks(DemoDialog::UiTimerPeriodMs);
    Shared shared;
    std::vector<std::thread> clients;
    for (int i = 0; i < StreamingClients; ++i)
        clients.emplace_back(Stream, port, mode, uint32_t(1000 + i), std::ref(shared));
    for (int i = 0; i < ShortClientSlots; ++i)
        clients.emplace_back(ShortClients, port, mode, uint32_t(2000 + i), std::cref(dialog.Core()), std::ref(shared));

    // A user's Send to one client: a text in the edit, a client picked in "to:", the button.
    uint32_t sends = 0;
    QTimer sender;
    QObject::connect(&sender, &QTimer::timeout, [&] {
        if (recipients->count() < 2)
            return;
        textEdit->setText(QStringLiteral("mixed load text %1\\n").arg(++sends));
        recipients->setCurrentIndex(1 + int(sends % uint32_t(recipients->count() - 1)));
        emit recipients->activated(recipients->currentIndex());
        sendButton->click();
    });
    sender.start(SendPeriodMs);

    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    std::vector<std::thread> floods;
    for (Clock::time_point next = start + std::chrono::seconds(std::min(seconds / 2, FloodPeriodS / 2)); next < end;
         next += std::chrono::seconds(FloodPeriodS)) {
        RunUntil([&] { return Clock::now() >= next; });
        floods.emplace_back(Flood, port, mode, std::ref(shared));
    }
    RunUntil([&] { return Clock::now() >= end; });
    sender.stop();
    shared.Stop.store(true);
    // The clients wait for the server's close, which needs the window's thread now and then.
    std::atomic<int> running{int(clients.size() + floods.size())};
    std::thread joiner([&] {
        for (std::thread& client : clients)
            client.join();
        for (std::thread& flood : floods)
            flood.join();
        running.store(0);
    });
    RunUntil([&] { return running.load() == 0 && dialog.Core().Engine().GetSocketCount() == 1; });
    joiner.join();
    ticks.Stop();

    const uint64_t received = dialog.Core().BytesReceived();
    const uint64_t exact = shared.ExactBytes.load();
    const uint64_t reset = shared.ResetBytes.load();
    const bool bytesMet = received >= exact && received <= exact + reset;
    const std::lock_guard<std::mutex> lock(shared.Lock);
    const double acceptP99 = shared.AcceptMs.empty() ? 0 : Bench::Percentile(shared.AcceptMs, 0.99);
    const double acceptMax = shared.AcceptMs.empty() ? 0 : Bench::Percentile(shared.AcceptMs, 1.0);
    const double floodMax = shared.FloodS.empty() ? 0 : Bench::Percentile(shared.FloodS, 1.0);
    std::printf("mixed %s, %d s: bytes read %llu, sent %llu by clients that closed + up to %llu by clients that "
                "reset (goal: nothing lost, %s); accept latency p99 %.1f ms, max %.1f ms over %zu connects, %llu "
                "failed (goal max <= %.0f ms, %s)\n",
                ModeNames[mode], seconds, static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(exact), static_cast<unsigned long long>(reset), Mark(bytesMet),
                acceptP99, acceptMax, shared.AcceptMs.size(),
                static_cast<unsigned long long>(shared.ConnectFailures.load()), AcceptGoalMs,
                Mark(acceptMax <= AcceptGoalMs));
    std::printf("  32 MiB flood: %zu, slowest %.2f s (goal <= %.0f s, %s); tick gap p99 %.0f ms (goal <= %.0f ms, %s), "
                "max %.0f ms; %u Sends; peak VmHWM %llu MiB (%s)\n",
                shared.FloodS.size(), floodMax, FloodGoalS, Mark(floodMax <= FloodGoalS), ticks.Percentile(0.99),
                TickGapGoalMs, Mark(ticks.Percentile(0.99) <= TickGapGoalMs), ticks.Percentile(1.0), sends,
                static_cast<unsigned long long>(PeakMiB()),
                peakOfThisRun ? "process-wide, reset before this mode" : "process-wide since start");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const bool connectionsShown = argc > 1 && std::strcmp(argv[1], "--connections") == 0;
    const int at = connectionsShown ? 2 : 1;
    const int seconds = argc > at ? std::atoi(argv[at]) : 120;
    if (seconds < 2) {
        std::fprintf(stderr, "usage: demo_mixed [--connections] [seconds per mode, at least 2, default 120]\n");
        return 2;
    }
    const BenchDialog bench("demo_mixed");
    const DialogOptions& options = bench.Options;
    for (int mode = 0; mode < 3; ++mode)
        MixedRun(options, mode, seconds, connectionsShown);
    return 0;
}
