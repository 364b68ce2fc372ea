// Send throughput to one reading peer on 127.0.0.1: 1 MiB blocks through SendTo from a
// second thread while the event loop thread loops on ProcessEvents, against a raw blocking
// send() loop of the same blocks. A SendTo that returns 10035 leaves its remainder to the
// event loop, which finishes it on the socket's write events; until then further blocks
// are refused with 997, and the sender waits briefly and offers the block again. The clock
// runs from the first block offered to the peer's last byte. The runs alternate and the
// medians are reported.
#include "bench/BenchSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Median;

using Clock = std::chrono::steady_clock;

constexpr uint64_t TotalBytes = uint64_t(1) << 30;
constexpr uint32_t BlockSize = 1 << 20;
constexpr int Rounds = 5;
constexpr auto RetryPause = std::chrono::microseconds(20);

// The reading peer: accepts one connection and reads TotalBytes as fast as it can.
class Reader {
public:
    Reader() : Listener(TestPeers::ListenOnLoopback(Port)), Thread([this] { Run(); })
    {
        if (!Listener)
            Fail("listen", 0);
    }
    uint16_t GetPort() const { return Port; }
    // Waits for the last byte and gives its time.
    Clock::time_point Finish()
    {
        Thread.join();
        if (Received != TotalBytes)
            Fail("reader count", uint32_t(Received));
        return LastByte;
    }

private:
    void Run()
    {
        TestPeers::Fd peer = TestPeers::AcceptOne(Listener);
        std::vector<char> buffer(256 * 1024);
        while (Received < TotalBytes) {
            const ssize_t got = recv(peer.Get(), buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            Received += uint64_t(got);
        }
        LastByte = Clock::now();
    }

    uint16_t Port = 0;
    TestPeers::Fd Listener;
    uint64_t Received = 0;
    Clock::time_point LastByte{};
    std::thread Thread;
};

double MegabytesPerSecond(Clock::time_point start, Clock::time_point end)
{
    return double(TotalBytes) / 1e6 / std::chrono::duration<double>(end - start).count();
}

double EngineRun(const std::vector<uint8_t>& block)
{
    Reader reader;
    TcpSocket engine;
    if (const uint32_t error = engine.ConnectTo(TestPeers::Loopback(), reader.GetPort(), 1000, 0))
        Fail("ConnectTo", error);
    // The event loop ends when the engine is closed (10057).
    std::thread loop([&engine] {
        for (;;) {
            const TestPeers::Report r = TestPeers::Process(engine);
            if (r.Result == WSAENOTCONN)
                return;
            if (r.Result != 0 && r.Result != ERROR_TIMEOUT)
                Fail("ProcessEvents", r.Result);
        }
    });
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (!(engine.GetState() & StateConnected) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SocketIpList list(64, 64);
    if (engine.GetConnectedSockets(list) != 0 || list.Count() != 1)
        Fail("connect", 0);
    const SocketHandle socket = list.SocketAt(0);

    const Clock::time_point start = Clock::now();
    for (uint64_t sent = 0; sent < TotalBytes;) {
        const uint32_t result = engine.SendTo(socket, block.data(), BlockSize);
        if (result == WSA_IO_PENDING) {
            std::this_thread::sleep_for(RetryPause);
            continue;
        }
        if (result != 0 && result != WSAEWOULDBLOCK)
            Fail("SendTo", result);
        sent += BlockSize;
    }
    const Clock::time_point end = reader.Finish();
    engine.Close();
    loop.join();
    return MegabytesPerSecond(start, end);
}

double RawRun(const std::vector<uint8_t>& block)
{
    Reader reader;
    TestPeers::Fd peer = TestPeers::ConnectToLoopback(reader.GetPort());
    if (!peer)
        Fail("raw connect", 0);
    const Clock::time_point start = Clock::now();
    for (uint64_t sent = 0; sent < TotalBytes; sent += BlockSize) {
        for (uint32_t done = 0; done < BlockSize;) {
            const ssize_t n = send(peer.Get(), block.data() + done, BlockSize - done, MSG_NOSIGNAL);
            if (n <= 0)
                Fail("raw send", 0);
            done += uint32_t(n);
        }
    }
    return MegabytesPerSecond(start, reader.Finish());
}

}  // namespace

int main()
{
    const std::vector<uint8_t> block(BlockSize, 0x5A);
    std::vector<double> engine;
    std::vector<double> raw;
    for (int round = 0; round < Rounds; ++round) {
        engine.push_back(EngineRun(block));
        raw.push_back(RawRun(block));
    }
    const double e = Median(engine);
    const double r = Median(raw);
    std::printf("send 1 MiB blocks to 1 peer: engine SendTo %.0f MB/s, raw blocking send %.0f MB/s, ratio %.2f "
                "(goal >= 0.8)\n",
                e, r, e / r);
    return 0;
}
