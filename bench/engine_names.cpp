// Connecting by a name from /etc/hosts ("localhost", 127.0.0.1 here) against connecting by
// its address, with the engine's own connect: ConnectToHost and a ProcessEvents loop until
// FD_CONNECT, then Close, to a plain listener on 127.0.0.1 whose thread accepts and closes.
// The name's lookup runs on the resolver's thread of its own (engine/platform/Resolver.h),
// which wakes the loop. By name and by address alternate, each pair in a changing order;
// printed: the median and 99th percentile of each and the name's extra cost at both against
// the goal of at most 1 ms.
// Then 10,000 connects by name in a row on one engine, and after them as many by address as
// the baseline: VmRSS after the first 1,000 and after all, the growth between the two
// against the goal of none, with a margin of 64 KiB for the allocator's noise.
//
//   engine_names [connects per kind for the cost, default 2000]
#include "bench/BenchSupport.h"
#include "bench/NameSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/Process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using Bench::Percentile;
using Bench::Names::AcceptingListener;

using Clock = std::chrono::steady_clock;

constexpr const char* HostsName = "localhost";
constexpr const char* HostsAddress = "127.0.0.1";
constexpr double ExtraCostGoalMs = 1.0;
constexpr int MemoryConnects = 10000;
constexpr int MemoryFirst = 1000;
constexpr int64_t GrowthMarginKiB = 64;

// One connect from the call to its FD_CONNECT, in milliseconds; the engine is closed after.
double ConnectOnce(TcpSocket& engine, const char* host, uint16_t port, std::vector<ConnectNote>& notes)
{
    const Clock::time_point start = Clock::now();
    uint32_t error = engine.ConnectToHost(host, port, AddressFamilies::Both, 1000, 0);
    if (error != 0)
        Fail("ConnectToHost", error);
    for (;;) {
        uint32_t events = 0, bytesReceived = 0, bytesSent = 0;
        NetAddress peer;
        SocketHandle socket = 0;
        MemoryBuffer* memory = nullptr;
        error = engine.ProcessEvents(events, peer, socket, memory, bytesReceived, bytesSent);
        notes.clear();
        engine.TakeConnectNotes(notes);
        if (events & FD_CONNECT) {
            if (error != 0)
                Fail("connect", error);
            break;
        }
        if (error != 0 && error != ERROR_TIMEOUT)
            Fail("ProcessEvents", error);
    }
    const Clock::time_point end = Clock::now();
    engine.Close();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

int64_t ResidentKiB()
{
    return int64_t(ProcessStatusBytes("VmRSS:") >> 10);
}

// What the name resolves to, as the engine's first note says.
std::string ResolvedText(TcpSocket& engine, uint16_t port)
{
    std::vector<ConnectNote> notes;
    engine.ConnectToHost(HostsName, port, AddressFamilies::Both, 1000, 0);
    std::string text;
    while (text.empty()) {
        uint32_t events = 0, bytesReceived = 0, bytesSent = 0;
        NetAddress peer;
        SocketHandle socket = 0;
        MemoryBuffer* memory = nullptr;
        const uint32_t error = engine.ProcessEvents(events, peer, socket, memory, bytesReceived, bytesSent);
        engine.TakeConnectNotes(notes);
        for (const ConnectNote& note : notes)
            if (note.What == ConnectNote::Kind::Resolved)
                for (const NetAddress& address : note.Found)
                    text += (text.empty() ? "" : " + ") + FormatAddress(address);
        if (error != 0 && error != ERROR_TIMEOUT)
            Fail("ProcessEvents", error);
    }
    engine.Close();
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const int connects = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (connects < 100) {
        std::fprintf(stderr, "usage: engine_names [connects per kind, at least 100, default 2000]\n");
        return 2;
    }
    std::vector<ConnectNote> notes;
    {
        AcceptingListener listener;
        TcpSocket engine;
        std::printf("%s resolves to %s\n", HostsName, ResolvedText(engine, listener.Port()).c_str());
        std::vector<double> byName, byAddress;
        for (int i = 0; i < connects; ++i) {
            // The order in a pair changes, so that neither always follows the other.
            if (i % 2 == 0) {
                byName.push_back(ConnectOnce(engine, HostsName, listener.Port(), notes));
                byAddress.push_back(ConnectOnce(engine, HostsAddress, listener.Port(), notes));
            } else {
                byAddress.push_back(ConnectOnce(engine, HostsAddress, listener.Port(), notes));
                byName.push_back(ConnectOnce(engine, HostsName, listener.Port(), notes));
            }
        }
        const double nameMedian = Percentile(byName, 0.5), nameP99 = Percentile(byName, 0.99);
        const double addressMedian = Percentile(byAddress, 0.5), addressP99 = Percentile(byAddress, 0.99);
        std::printf("connect by name (%s) and by address (%s), %d each in turn: by name median %.3f ms, p99 %.3f ms; "
                    "by address median %.3f ms, p99 %.3f ms\n",
                    HostsName, HostsAddress, connects, nameMedian, nameP99, addressMedian, addressP99);
        std::printf("  the name's extra cost: median %.3f ms (goal <= %.0f ms, %s), p99 %.3f ms (goal <= %.0f ms, %s)\n",
                    nameMedian - addressMedian, ExtraCostGoalMs, Mark(nameMedian - addressMedian <= ExtraCostGoalMs),
                    nameP99 - addressP99, ExtraCostGoalMs, Mark(nameP99 - addressP99 <= ExtraCostGoalMs));
        std::fflush(stdout);
    }

    // Resident memory is the process's, so the two series run one after the other, each on
    // an engine and a listener of its own.
    for (const char* host : {HostsName, HostsAddress}) {
        AcceptingListener listener;
        TcpSocket engine;
        int64_t first = 0;
        for (int done = 1; done <= MemoryConnects; ++done) {
            ConnectOnce(engine, host, listener.Port(), notes);
            if (done == MemoryFirst)
                first = ResidentKiB();
        }
        const int64_t growth = ResidentKiB() - first;
        std::printf("%d connects by %s (%s) in a row: VmRSS after %d %lld KiB, after %d %lld KiB, growth %lld KiB "
                    "(goal <= %lld KiB, the allocator's noise; %s)\n",
                    MemoryConnects, host == HostsName ? "name" : "address", host, MemoryFirst,
                    static_cast<long long>(first), MemoryConnects, static_cast<long long>(first + growth),
                    static_cast<long long>(growth), static_cast<long long>(GrowthMarginKiB),
                    Mark(growth <= GrowthMarginKiB));
        std::fflush(stdout);
    }
    return 0;
}
