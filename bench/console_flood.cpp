// The whole program without a window under a flood: `varnholt-tcp-socket --no-window
// --listen`, its log on standard output into `cat > /dev/null`, one peer that sends as
// fast as the connection takes it. Beside it, in the same run and with the same peer, the
// bare engine's receive rate. One line per mode: the program's MB/s, the engine's MB/s,
// their ratio against its goal, and the program's peak resident memory against its goal.
// With --tls, Telnet mode alone, the program and the bare engine as TLS servers with the
// certificate they make at Listen, flooded by a blocking OpenSSL client; five rounds of
// each in turn, as the engine's own rate moves a lot from one run to the next. With
// --format jsonl, each mode with its log as JSON objects against the same with text, in
// turn, three rounds of each.
//
//   console_flood [--tls | --format jsonl] [MiB per mode, at least 64; default 1024]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "bench/SpawnSupport.h"
#include "bench/TlsSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Spawn;
using namespace Bench::Flood;

constexpr double RatioGoal = 0.1;
constexpr double TlsRatioGoal = 0.5;
constexpr double JsonRatioGoal = 0.5;
constexpr int JsonRounds = 3;
constexpr int TelnetMode = 2;
constexpr int TlsRounds = 5;
constexpr uint64_t PeakGoalMiB = 128;

struct ProgramFigures {
    double MegabytesPerSecond = 0;
    uint64_t PeakBytes = 0;
};

// From the peer's start until the program has closed the connection, that is, has read
// and logged every byte; the log may still be on its way into the pipe. With a TLS client
// context, the program serves TLS and the peer is OpenSSL's; jsonl: its log as JSON objects.
ProgramFigures ProgramRun(int mode, const std::string& pattern, uint64_t total, SSL_CTX* tls = nullptr,
                          bool jsonl = false)
{
    static const char* const ModeNames[] = {"normal", "prefixed", "telnet"};
    const uint16_t port = TestPeers::FreePort();
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        Fail("pipe", 0);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t reader = Spawn({"cat"}, pipeEnds[0], nothing);
    std::vector<std::string> words = {PROGRAM_PATH, "--no-window", "--mode", ModeNames[mode], "--port",
                                      std::to_string(port), "--bind", "127.0.0.1", "--listen"};
    if (tls != nullptr)
        words.push_back("--tls");
    if (jsonl)
        words.insert(words.end(), {"--format", "jsonl"});
    const pid_t program = Spawn(words, nothing, pipeEnds[1]);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(nothing);
    // Listening once a probe connects; the probe's own lines are logged and forgotten.
    if (!TestPeers::WaitUntil([port] { return bool(TestPeers::ConnectToLoopback(port)); }, std::chrono::seconds(30)))
        Fail("the program's Listen", 0);

    ProgramFigures figures;
    const Clock::time_point start = Clock::now();
    std::atomic<bool> done{false};
    std::thread peer = tls != nullptr ? Bench::Tls::StartFloodPeer(port, tls, pattern, total, done)
                                      : StartPeer(port, pattern, total, done, true);
    peer.join();
    const Clock::time_point end = Clock::now();
    figures.MegabytesPerSecond = MegabytesPerSecond(total, end - start);

    const Bench::Ended ended = Bench::Reap(program, true);
    if (!WIFEXITED(ended.Status) || WEXITSTATUS(ended.Status) != 0)
        Fail("the program's end", uint32_t(ended.Status));
    figures.PeakBytes = ended.PeakBytes;
    Bench::Reap(reader, false);
    return figures;
}

// The bare engine as a TLS server with a certificate of its own, flooded by the same peer.
double TlsEngineRun(SSL_CTX* tls, const std::string& pattern, uint64_t total)
{
    TcpSocket engine;
    uint16_t port = 0;
    uint32_t error = WSAEADDRINUSE;
    for (int attempt = 0; attempt < 20 && error == WSAEADDRINUSE; ++attempt) {
        port = TestPeers::FreePort();
        error = engine.Listen(NetAddress::V4(TestPeers::Loopback()), port, 1000, 0, AddressFamilies::Both,
                              TlsServerSettings{});
    }
    if (error != 0)
        Fail("Listen", error);
    return EngineRunOn(engine, port, total, [&](uint16_t at, std::atomic<bool>& sent) {
        return Bench::Tls::StartFloodPeer(at, tls, pattern, total, sent);
    });
}

// Telnet mode over TLS: the program against the bare engine, both as TLS servers, in
// turn; the medians of the rounds, the largest peak.
void TlsFlood(uint64_t mebibytes)
{
    const Bench::Tls::Context context = Bench::Tls::UncheckedClientContext();
    const std::string pattern = Pattern(TelnetMode);
    const uint64_t total = WholeMessages(TelnetMode, mebibytes << 20);
    std::vector<double> engine, program;
    uint64_t peak = 0;
    for (int round = 0; round < TlsRounds; ++round) {
        engine.push_back(TlsEngineRun(context.get(), pattern, total));
        const ProgramFigures figures = ProgramRun(TelnetMode, pattern, total, context.get());
        program.push_back(figures.MegabytesPerSecond);
        peak = std::max(peak, figures.PeakBytes);
    }
    const double e = Bench::Median(engine), p = Bench::Median(program);
    std::printf("no-window TLS flood %s, %llu MiB into cat > /dev/null, median of %d: program %.1f MB/s, bare TLS "
                "engine %.0f MB/s, ratio %.3f (goal >= %.1f); peak RSS %llu MiB (goal < %llu MiB)\n",
                FloodNames[TelnetMode], static_cast<unsigned long long>(mebibytes), TlsRounds, p, e, p / e,
                TlsRatioGoal, static_cast<unsigned long long>(peak >> 20),
                static_cast<unsigned long long>(PeakGoalMiB));
}

// Each mode with the log as JSON objects against the same with text, in turn; the
// medians of the rounds.
void JsonFlood(uint64_t mebibytes)
{
    for (int mode = 0; mode < 3; ++mode) {
        const std::string pattern = Pattern(mode);
        const uint64_t total = WholeMessages(mode, mebibytes << 20);
        std::vector<double> text, json;
        uint64_t peak = 0;
        for (int round = 0; round < JsonRounds; ++round) {
            text.push_back(ProgramRun(mode, pattern, total).MegabytesPerSecond);
            const ProgramFigures figures = ProgramRun(mode, pattern, total, nullptr, true);
            json.push_back(figures.MegabytesPerSecond);
            peak = std::max(peak, figures.PeakBytes);
        }
        const double t = Bench::Median(text), j = Bench::Median(json);
        std::printf("no-window flood %s, %llu MiB into cat > /dev/null, median of %d: jsonl %.1f MB/s, text %.1f "
                    "MB/s, ratio %.3f (goal >= %.1f); jsonl peak RSS %llu MiB (goal < %llu MiB)\n",
                    FloodNames[mode], static_cast<unsigned long long>(mebibytes), JsonRounds, j, t, j / t,
                    JsonRatioGoal, static_cast<unsigned long long>(peak >> 20),
                    static_cast<unsigned long long>(PeakGoalMiB));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool tls = argc > 1 && std::string(argv[1]) == "--tls";
    const bool jsonl = argc > 2 && std::string(argv[1]) == "--format" && std::string(argv[2]) == "jsonl";
    const int sizeAt = tls ? 2 : jsonl ? 3 : 1;
    const uint64_t mebibytes = argc > sizeAt ? std::strtoull(argv[sizeAt], nullptr, 10) : 1024;
    if (mebibytes < 64 || (argc > sizeAt + 1)) {
        std::fprintf(stderr,
                     "usage: console_flood [--tls | --format jsonl] [MiB per mode, at least 64, default 1024]\n");
        return 2;
    }
    if (tls) {
        TlsFlood(mebibytes);
        return 0;
    }
    if (jsonl) {
        JsonFlood(mebibytes);
        return 0;
    }
    for (int mode = 0; mode < 3; ++mode) {
        const std::string pattern = Pattern(mode);
        const uint64_t total = WholeMessages(mode, mebibytes << 20);
        const double engine = EngineRun(pattern, total);
        const ProgramFigures program = ProgramRun(mode, pattern, total);
        std::printf("no-window flood %s, %llu MiB into cat > /dev/null: program %.1f MB/s, bare engine %.0f MB/s, "
                    "ratio %.3f (goal >= %.1f); peak RSS %llu MiB (goal < %llu MiB)\n",
                    FloodNames[mode], static_cast<unsigned long long>(mebibytes), program.MegabytesPerSecond, engine,
                    program.MegabytesPerSecond / engine, RatioGoal,
                    static_cast<unsigned long long>(program.PeakBytes >> 20),
                    static_cast<unsigned long long>(PeakGoalMiB));
        std::fflush(stdout);
    }
    return 0;
}
