// Receive throughput from one peer on 127.0.0.1: a ProcessEvents loop that consumes the
// connection's receive memory after every call, against a raw poll() + recv() loop with
// the same 64 KiB reads into a growable buffer that is emptied after each read. A sender
// thread writes the same amount through a plain blocking socket in both runs; the runs
// alternate so that the machine's drift hits both alike, and the medians are reported.
#include "bench/BenchSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Median;

using Clock = std::chrono::steady_clock;

constexpr uint64_t TotalBytes = uint64_t(1) << 30;
constexpr uint32_t SendChunk = 1 << 20;
// Odd, for a plain median; more than five because the engine's figure is bimodal on
// some machines (README.md).
constexpr int Rounds = 7;

// Connects to the port and writes TotalBytes in blocking sends, then closes.
std::thread StartSender(uint16_t port)
{
    return std::thread([port] {
        TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
        if (!peer)
            Fail("connect", 0);
        std::vector<char> chunk(SendChunk, 'x');
        uint64_t left = TotalBytes;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
            const ssize_t sent = send(peer.Get(), chunk.data(), n, MSG_NOSIGNAL);
            if (sent <= 0)
                Fail("send", 0);
            left -= uint64_t(sent);
        }
    });
}

double MegabytesPerSecond(Clock::time_point start, Clock::time_point end)
{
    return double(TotalBytes) / 1e6 / std::chrono::duration<double>(end - start).count();
}

// The clock runs from the accepted connection to its last byte.
double EngineRun()
{
    TcpSocket engine;
    uint16_t port = 0;
    const uint32_t error = TestPeers::ListenOnFreePort(engine, port, 1000);
    if (error != 0)
        Fail("Listen", error);
    std::thread sender = StartSender(port);

    uint64_t received = 0;
    Clock::time_point start{};
    bool accepted = false;
    while (received < TotalBytes) {
        TestPeers::Report r = TestPeers::Process(engine);
        if (r.Result != 0)
            Fail("ProcessEvents", r.Result);
        if ((r.Events & FD_ACCEPT) && !accepted) {
            accepted = true;
            start = Clock::now();
        }
        received += r.BytesReceived;
        if (r.RecvMemory != nullptr)
            r.RecvMemory->RemoveFront(r.RecvMemory->Length());
        if (r.Events & FD_CLOSE)
            break;
    }
    const Clock::time_point end = Clock::now();
    sender.join();
    if (received != TotalBytes)
        Fail("engine receive count", uint32_t(received));
    return MegabytesPerSecond(start, end);
}

// Bytes land at the end of the block, which doubles when a whole read might not fit.
class GrowableBuffer {
public:
    uint8_t* Reserve(size_t n)
    {
        if (Size - Used < n) {
            size_t size = std::max<size_t>(Size * 2, Used + n);
            auto block = std::make_unique<uint8_t[]>(size);
            std::copy(Block.get(), Block.get() + Used, block.get());
            Block = std::move(block);
            Size = size;
        }
        return Block.get() + Used;
    }
    void Commit(size_t n) { Used += n; }
    void Clear() { Used = 0; }

private:
    std::unique_ptr<uint8_t[]> Block;
    size_t Size = 0;
    size_t Used = 0;
};

// A plain server: poll over the listener and the connection, one 64 KiB read per round.
double RawRun()
{
    uint16_t port = 0;
    TestPeers::Fd listener = TestPeers::ListenOnLoopback(port);
    if (!listener)
        Fail("raw listen", 0);
    std::thread sender = StartSender(port);

    TestPeers::Fd connection;
    GrowableBuffer buffer;
    uint64_t received = 0;
    Clock::time_point start{};
    pollfd fds[2] = {{listener.Get(), POLLIN, 0}, {-1, POLLIN, 0}};
    while (received < TotalBytes) {
        if (poll(fds, 2, 1000) <= 0)
            Fail("raw poll", 0);
        if (fds[0].revents & POLLIN) {
            connection = TestPeers::AcceptOne(listener);
            start = Clock::now();
            fds[1].fd = connection.Get();
            fds[0].fd = -1;
            continue;
        }
        if (fds[1].revents) {
            const ssize_t got = recv(connection.Get(), buffer.Reserve(RecvScratchSize), RecvScratchSize, 0);
            if (got <= 0)
                break;
            buffer.Commit(size_t(got));
            received += uint64_t(got);
            buffer.Clear();
        }
    }
    const Clock::time_point end = Clock::now();
    sender.join();
    if (received != TotalBytes)
        Fail("raw receive count", uint32_t(received));
    return MegabytesPerSecond(start, end);
}

}  // namespace

int main()
{
    std::vector<double> engine;
    std::vector<double> raw;
    for (int round = 0; round < Rounds; ++round) {
        engine.push_back(EngineRun());
        raw.push_back(RawRun());
    }
    const double e = Median(engine);
    const double r = Median(raw);
    std::printf("receive 1 peer: engine %.0f MB/s, raw poll+recv %.0f MB/s, ratio %.2f (goal >= 0.9)\n", e, r, e / r);
    return 0;
}
