#pragma once
// What the flood benchmarks share: the peer that floods, its messages and the bare
// engine's receive rate with the same peer, the baseline of every program figure.

#include "bench/BenchSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/TestPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace Bench::Flood {

using Clock = std::chrono::steady_clock;

// What the flood of each mode sends, as the programs print it.
inline const char* const FloodNames[] = {"Normal (raw text)", "Prefixed (1 KiB datablocks)", "Telnet (80-char lines)"};

// 4 MiB of whole messages, made once, so that the peer's own work does not limit either run.
inline std::string Pattern(int mode)
{
    std::string pattern;
    for (uint32_t i = 0; pattern.size() < (4u << 20); ++i)
        pattern += FloodMessage(mode, i);
    return pattern;
}

// The bytes of the whole messages of a mode that fit in `bytes`: what a flood sends.
inline uint64_t WholeMessages(int mode, uint64_t bytes)
{
    const uint64_t message = FloodMessage(mode, 0).size();
    return bytes / message * message;
}

// A blocking peer connected to a numeric address of either family ("127.0.0.1", "::1"),
// or none when the connect fails.
inline TestPeers::Fd ConnectToAddress(const char* address, uint16_t port)
{
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    sockaddr* system = nullptr;
    socklen_t length = 0;
    if (inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        system = reinterpret_cast<sockaddr*>(&v4);
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        system = reinterpret_cast<sockaddr*>(&v6);
        length = sizeof v6;
    } else {
        return TestPeers::Fd();
    }
    TestPeers::Fd peer(socket(system->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(peer.Get(), system, length) != 0)
        return TestPeers::Fd();
    return peer;
}

// Connects to address and writes `total` bytes of the pattern (whole messages) in blocking
// sends, then closes and sets `done`. With waitForClose it ends its sending side instead and
// sets `done` once the server has closed the connection, that is, has read every byte.
inline std::thread StartPeerTo(const char* address, uint16_t port, const std::string& pattern, uint64_t total,
                               std::atomic<bool>& done, bool waitForClose = false)
{
    done.store(false);
    return std::thread([address, port, &pattern, total, &done, waitForClose] {
        TestPeers::Fd peer = ConnectToAddress(address, port);
        if (!peer)
            Fail("connect", 0);
        uint64_t left = total;
        size_t at = 0;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, pattern.size() - at));
            const ssize_t sent = send(peer.Get(), pattern.data() + at, n, MSG_NOSIGNAL);
            if (sent <= 0)
                Fail("send", 0);
            left -= uint64_t(sent);
            at = (at + size_t(sent)) % pattern.size();
        }
        if (waitForClose) {
            shutdown(peer.Get(), SHUT_WR);
            char ignored[256];
            while (recv(peer.Get(), ignored, sizeof ignored, 0) > 0) {
            }
        }
        peer.Reset();
        done.store(true);
    });
}

// The same peer to 127.0.0.1.
inline std::thread StartPeer(uint16_t port, const std::string& pattern, uint64_t total, std::atomic<bool>& done,
                             bool waitForClose = false)
{
    return StartPeerTo("127.0.0.1", port, pattern, total, done, waitForClose);
}

inline double MegabytesPerSecond(uint64_t bytes, Clock::duration time)
{
    return double(bytes) / 1e6 / std::chrono::duration<double>(time).count();
}

// The bare engine, already listening on port, flooded with `total` bytes by the peer that
// startPeer starts there: from the peer's start to the last byte received.
inline double EngineRunOn(TcpSocket& engine, uint16_t port, uint64_t total,
                          const std::function<std::thread(uint16_t, std::atomic<bool>&)>& startPeer)
{
    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = startPeer(port, sent);
    uint64_t received = 0;
    while (received < total) {
        uint32_t events = 0, peerIp = 0, bytesReceived = 0, bytesSent = 0;
        SocketHandle socket = 0;
        MemoryBuffer* memory = nullptr;
        const uint32_t error = engine.ProcessEvents(events, peerIp, socket, memory, bytesReceived, bytesSent);
        if (error != 0 && error != ERROR_TIMEOUT)
            Fail("ProcessEvents", error);
        if ((events & FD_READ) && memory != nullptr) {
            received += bytesReceived;
            memory->RemoveFront(memory->Length());
        }
    }
    const Clock::time_point end = Clock::now();
    engine.Close();  // a peer that waits for the server's end has it
    peer.join();
    return MegabytesPerSecond(total, end - start);
}

// The bare engine with the plain peer.
inline double EngineRun(const std::string& pattern, uint64_t total)
{
    TcpSocket engine;
    uint16_t port = 0;
    const uint32_t error = TestPeers::ListenOnFreePort(engine, port, 1000);
    if (error != 0)
        Fail("Listen", error);
    return EngineRunOn(engine, port, total, [&pattern, total](uint16_t at, std::atomic<bool>& sent) {
        return StartPeer(at, pattern, total, sent);
    });
}

}  // namespace Bench::Flood

#include "window/DemoDialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>

#include <filesystem>
#include <system_error>

#include <stdlib.h>

namespace Bench::Flood {

// What every dialog of a benchmark is given: its instance count and its settings (the texts
// and servers it remembers) in a folder of its own, away from a running copy and the user's
// own settings and removed at the end, and 127.0.0.1 as this host's address.
struct BenchDialog {
    explicit BenchDialog(const char* name)
    {
        Directory = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
        if (mkdtemp(Directory.data()) == nullptr)
            Fail("mkdtemp", 0);
        Options.InstanceDirectory = Directory;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Directory + "/settings"));
        Options.Core.LocalAddressSource = [](std::vector<NetAddress>& list) {
            list = {NetAddress::V4(TestPeers::Loopback())};
            return 0u;
        };
    }
    ~BenchDialog()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Directory, ignored);
    }
    BenchDialog(const BenchDialog&) = delete;
    BenchDialog& operator=(const BenchDialog&) = delete;

    std::string Directory;
    DialogOptions Options;
};

// Picks the mode as a user does, then listens on a free port and waits until the log has
// reached the pane; the port.
inline uint16_t ListenInMode(DemoDialog& dialog, int mode)
{
    static const char* const ModeNames[] = {"Normal", "Prefixed", "Telnet"};
    auto* modeList = dialog.findChild<QComboBox*>(QStringLiteral("ModeList"));
    auto* pane = dialog.findChild<QPlainTextEdit*>(QStringLiteral("LogEdit"));
    auto* portEdit = dialog.findChild<QLineEdit*>(QStringLiteral("PortEdit"));
    auto* listenButton = dialog.findChild<QPushButton*>(QStringLiteral("ListenButton"));
    if (modeList == nullptr || pane == nullptr || portEdit == nullptr || listenButton == nullptr)
        Fail("finding the controls", 0);
    if (mode != 0) {
        modeList->setCurrentIndex(modeList->findText(QString::fromLatin1(ModeNames[mode])));
        emit modeList->activated(modeList->currentIndex());
    }
    const uint16_t port = TestPeers::FreePort();
    portEdit->setText(QString::number(port));
    listenButton->click();
    if (dialog.Core().Engine().GetSocketCount() != 1)
        Fail("Listen", 0);
    while (pane->document()->isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return port;
}

// The real dialog as a server in the mode, with what `request` switches on at start (as
// the command line would), flooded by the same peer: the MB/s from the peer's start until
// the worker has seen the connection's close, that is, has handled every byte.
inline double DialogRun(const DialogOptions& options, const StartRequest& request, int mode,
                        const std::string& pattern, uint64_t total)
{
    DemoDialog dialog(options);
    dialog.show();
    dialog.ApplyStartRequest(request);
    const uint16_t port = ListenInMode(dialog, mode);

    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = StartPeer(port, pattern, total, sent);
    while (!(sent.load() && dialog.Core().Engine().GetSocketCount() == 1))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    const Clock::time_point end = Clock::now();
    peer.join();
    return MegabytesPerSecond(total, end - start);
}

}  // namespace Bench::Flood
