// 62 peers sending at once on 127.0.0.1. Aggregate receive throughput of a ProcessEvents
// loop over a fixed window while every peer still sends, against a raw loop that serves
// one signalled socket per poll() in round-robin order (poll over the 62 connections and
// the listener, take the first ready one after the one served last, one 64 KiB read).
// Also the spread of the bytes served per peer in the engine's window (max/min), which
// shows whether the fair wait keeps busy sockets from starving the others; the spread of
// reads (turns) per peer is printed beside it, because one read brings whatever the
// connection's receive window let the peer send, which the kernel tunes per connection.
// A second series gives every accepted socket of both loops the same fixed receive
// buffer, so that every peer can offer the same per turn and the byte spread shows the
// loop alone. The runs alternate and the medians are reported.
#include "bench/BenchSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Median;

using Clock = std::chrono::steady_clock;

constexpr int Peers = 62;
constexpr int Rounds = 5;
constexpr uint32_t SendChunk = 65536;
// Counting starts a while after the last peer began, so that start-up does not count.
constexpr auto WarmUp = std::chrono::milliseconds(200);
constexpr auto Window = std::chrono::milliseconds(1000);
constexpr int FixedReceiveBuffer = 1 << 20;

// One thread per peer: connect, wait for the go, send until told to stop, close.
class Senders {
public:
    explicit Senders(uint16_t port)
    {
        for (int i = 0; i < Peers; ++i)
            Threads.emplace_back([this, port] { Run(port); });
    }
    ~Senders()
    {
        Stop.store(true);
        Go.store(true);
        for (std::thread& thread : Threads)
            thread.join();
    }
    void Start() { Go.store(true); }
    void Finish() { Stop.store(true); }

private:
    void Run(uint16_t port)
    {
        TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
        if (!peer)
            Fail("connect", 0);
        std::vector<char> chunk(SendChunk, 'x');
        while (!Go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!Stop.load())
            if (send(peer.Get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                break;
    }

    std::atomic<bool> Go{false};
    std::atomic<bool> Stop{false};
    std::vector<std::thread> Threads;
};

struct Figures {
    double MegabytesPerSecond = 0;
    double ByteSpread = 0;  // max/min bytes per peer within the window
    double ReadSpread = 0;  // max/min reads (turns) per peer within the window
};

// Counts what each peer got within the window; the owner ends the run.
class WindowCount {
public:
    void Open(Clock::time_point go)
    {
        Begin = go + WarmUp;
        End = Begin + Window;
    }
    // True once the window has closed.
    bool Add(uint32_t peer, uint32_t bytes)
    {
        const Clock::time_point now = Clock::now();
        if (now >= End)
            return true;
        if (now >= Begin && bytes != 0) {
            Served& served = PerPeer[peer];
            served.Bytes += bytes;
            ++served.Reads;
        }
        return false;
    }
    Figures Result() const
    {
        uint64_t total = 0;
        for (const auto& entry : PerPeer)
            total += entry.second.Bytes;
        return {double(total) / 1e6 / std::chrono::duration<double>(Window).count(), Spread(&Served::Bytes),
                Spread(&Served::Reads)};
    }

private:
    struct Served {
        uint64_t Bytes = 0;
        uint64_t Reads = 0;
    };

    // max/min over the peers; a peer that got nothing makes it infinite.
    double Spread(uint64_t Served::*field) const
    {
        if (PerPeer.size() != size_t(Peers))
            return HUGE_VAL;
        uint64_t most = 0, least = UINT64_MAX;
        for (const auto& entry : PerPeer) {
            most = std::max(most, entry.second.*field);
            least = std::min(least, entry.second.*field);
        }
        return double(most) / double(least);
    }

    Clock::time_point Begin{};
    Clock::time_point End{};
    std::unordered_map<uint32_t, Served> PerPeer;
};

// 0 leaves the kernel's tuning of the receive buffer on.
void SetReceiveBuffer(int descriptor, int bytes)
{
    if (bytes != 0 && setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        Fail("SO_RCVBUF", uint32_t(errno));
}

Figures EngineRun(int receiveBuffer)
{
    TcpSocket engine;
    uint16_t port = 0;
    const uint32_t error = TestPeers::ListenOnFreePort(engine, port, 1000);
    if (error != 0)
        Fail("Listen", error);
    Senders senders(port);

    int accepted = 0;
    WindowCount count;
    for (;;) {
        TestPeers::Report r = TestPeers::Process(engine);
        if (r.Result != 0)
            Fail("ProcessEvents", r.Result);
        if (r.Events & FD_ACCEPT) {
            SetReceiveBuffer(int(r.Socket), receiveBuffer);
            if (++accepted == Peers) {
                count.Open(Clock::now());
                senders.Start();
            }
            continue;
        }
        if (r.RecvMemory != nullptr)
            r.RecvMemory->RemoveFront(r.RecvMemory->Length());
        if (accepted == Peers && count.Add(r.Socket, r.BytesReceived))
            break;
    }
    // The senders stop and close while the engine is dropped with its sockets.
    senders.Finish();
    engine.Close();
    return count.Result();
}

Figures RawRun(int receiveBuffer)
{
    uint16_t port = 0;
    TestPeers::Fd listener = TestPeers::ListenOnLoopback(port);
    if (!listener)
        Fail("raw listen", 0);
    Senders senders(port);

    std::vector<TestPeers::Fd> connections;
    std::vector<pollfd> fds{{listener.Get(), POLLIN, 0}};
    std::vector<uint8_t> buffer(RecvScratchSize);
    WindowCount count;
    size_t last = 0;
    for (;;) {
        if (poll(fds.data(), nfds_t(fds.size()), 1000) <= 0)
            Fail("raw poll", 0);
        size_t index = last;
        for (size_t tried = 0; tried < fds.size(); ++tried) {
            index = index + 1 >= fds.size() ? 0 : index + 1;
            if (fds[index].revents != 0)
                break;
        }
        last = index;
        if (index == 0) {
            connections.push_back(TestPeers::AcceptOne(listener));
            SetReceiveBuffer(connections.back().Get(), receiveBuffer);
            fds.push_back({connections.back().Get(), POLLIN, 0});
            if (connections.size() == size_t(Peers)) {
                fds[0].fd = -1;
                count.Open(Clock::now());
                senders.Start();
            }
            continue;
        }
        const ssize_t got = recv(fds[index].fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            Fail("raw recv", 0);
        if (connections.size() == size_t(Peers) && count.Add(uint32_t(fds[index].fd), uint32_t(got)))
            break;
    }
    senders.Finish();
    connections.clear();
    return count.Result();
}

struct Series {
    double EngineRate = 0, RawRate = 0, EngineSpread = 0, RawSpread = 0, EngineReads = 0;
};

Series Measure(int receiveBuffer)
{
    std::vector<double> engine, raw, engineSpread, engineReads, rawSpread;
    for (int round = 0; round < Rounds; ++round) {
        const Figures e = EngineRun(receiveBuffer);
        engine.push_back(e.MegabytesPerSecond);
        engineSpread.push_back(e.ByteSpread);
        engineReads.push_back(e.ReadSpread);
        const Figures r = RawRun(receiveBuffer);
        raw.push_back(r.MegabytesPerSecond);
        rawSpread.push_back(r.ByteSpread);
    }
    return {Median(engine), Median(raw), Median(engineSpread), Median(rawSpread), Median(engineReads)};
}

}  // namespace

int main()
{
    const Series tuned = Measure(0);
    std::printf("fan-in %d peers: engine %.0f MB/s, raw round-robin poll+recv %.0f MB/s, ratio %.2f (goal >= 1.0)\n",
                Peers, tuned.EngineRate, tuned.RawRate, tuned.EngineRate / tuned.RawRate);
    std::printf("fan-in %d peers, bytes per peer in %lld ms: engine max/min %.2f (goal <= 1.25), raw max/min %.2f; "
                "reads per peer: engine max/min %.2f\n",
                Peers, static_cast<long long>(Window.count()), tuned.EngineSpread, tuned.RawSpread, tuned.EngineReads);
    const Series fixed = Measure(FixedReceiveBuffer);
    std::printf("fan-in %d peers, every accepted socket with SO_RCVBUF %d KiB: bytes per peer engine max/min %.2f "
                "(goal <= 1.25), raw max/min %.2f; reads per peer: engine max/min %.2f; throughput ratio %.2f\n",
                Peers, FixedReceiveBuffer / 1024, fixed.EngineSpread, fixed.RawSpread, fixed.EngineReads,
                fixed.EngineRate / fixed.RawRate);
    return 0;
}
