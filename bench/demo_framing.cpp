// Framings of the user's own under a flood, beside the demo mode nearest to each: a length
// field (and fixed records) beside Prefixed's 1 KiB datablocks, a delimiter beside Telnet's
// 80-byte lines, every message of the same size as the preset's. Each pair runs in turn,
// in the same rounds, without a window (the network core, its log taken by a reader that
// discards it, as demo_flood's) and in the real dialog. One line per framing and front end:
// the custom framing's MB/s, the preset's, their ratio against the goal.
//
//   demo_framing [MiB per run, at least 16; default 1024] [only the framings whose text holds this]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "core/FrameCodec.h"
#include "core/Framing.h"
#include "window/DemoDialog.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Mark;
using Bench::Fail;
using namespace Bench::Flood;

constexpr double RatioGoal = 0.9;
constexpr int Rounds = 5;

Framing Parsed(const char* text)
{
    const FramingParse parse = ParseFraming(text);
    if (!parse.Value)
        Fail(text, 0);
    return *parse.Value;
}

// 4 MiB of whole messages of `size` bytes each, framed by the framing's own codec (Telnet
// sends as typed: its line feed is part of the text).
std::string Pattern(const Framing& framing, uint32_t size)
{
    const FrameCodec codec(framing);
    uint32_t front = 0;
    if (framing.Cut == Framing::Kind::LengthField)
        front = framing.HeaderBytes + framing.FieldBytes;
    else if (framing.Cut == Framing::Kind::Delimiter)
        front = uint32_t(framing.Delimiter.size());
    std::string pattern;
    for (uint32_t i = 0; pattern.size() < (4u << 20); ++i) {
        char mark[16];
        std::snprintf(mark, sizeof mark, "M%07u", i);
        std::string message(size - front, 'p');
        message.replace(0, 8, mark);
        if (codec.Preset() == DemoMode::Telnet)
            message += "\n";
        std::string refusal;
        if (!codec.Encode(message, refusal))
            Fail(refusal.c_str(), 0);
        if (message.size() != size)
            Fail("message size", uint32_t(message.size()));
        pattern += message;
    }
    return pattern;
}

double CoreRun(const Framing& framing, const std::string& pattern, uint64_t total)
{
    NetworkCore core({}, {});
    std::thread reader([&core] {
        while (core.Log().WaitAndTakePieces(LogReader::First, [](std::string_view) {}) != 0) {
        }
    });
    core.SetFraming(framing);
    const uint16_t port = TestPeers::FreePort();
    core.Listen(TestPeers::Loopback(), "127.0.0.1", port);
    if (core.Engine().GetSocketCount() != 1)
        Fail("Listen", 0);
    const Clock::time_point start = Clock::now();
    std::atomic<bool> sent{false};
    std::thread peer = StartPeer(port, pattern, total, sent, true);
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

double WindowRun(const DialogOptions& options, const Framing& framing, const std::string& pattern, uint64_t total)
{
    StartRequest request;
    request.Frame = framing;  // as --frame gives it
    return DialogRun(options, request, 0, pattern, total);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    if (mebibytes < 16) {
        std::fprintf(stderr, "usage: demo_framing [MiB per run, at least 16, default 1024]\n");
        return 2;
    }
    const BenchDialog bench("demo_framing");

    struct Pair {
        const char* Custom;
        DemoMode Preset;
        uint32_t MessageBytes;
    } const pairs[] = {
        {"len:4:be:exclusive", DemoMode::Prefixed, 1024}, {"len:2:be", DemoMode::Prefixed, 1024},
        {"len:8:le:header=4", DemoMode::Prefixed, 1024},  {"fixed:1024", DemoMode::Prefixed, 1024},
        {"delim:\\r\\n", DemoMode::Telnet, 80},           {"delim:hex:00", DemoMode::Telnet, 80},
        {"delim:<END>", DemoMode::Telnet, 80},
    };
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Pair& pair : pairs) {
        if (std::string(pair.Custom).find(only) == std::string::npos)
            continue;
        const Framing custom = Parsed(pair.Custom);
        const Framing preset = PresetFraming(pair.Preset);
        const std::string customPattern = Pattern(custom, pair.MessageBytes);
        const std::string presetPattern = Pattern(preset, pair.MessageBytes);
        const uint64_t total = (mebibytes << 20) / pair.MessageBytes * pair.MessageBytes;
        std::vector<double> coreCustom, corePreset, windowCustom, windowPreset;
        for (int round = 0; round < Rounds; ++round) {
            corePreset.push_back(CoreRun(preset, presetPattern, total));
            coreCustom.push_back(CoreRun(custom, customPattern, total));
            windowPreset.push_back(WindowRun(bench.Options, preset, presetPattern, total));
            windowCustom.push_back(WindowRun(bench.Options, custom, customPattern, total));
        }
        const char* presetName = pair.Preset == DemoMode::Prefixed ? "Prefixed" : "Telnet";
        for (const auto& [where, customRates, presetRates] :
             {std::tuple{"without a window", &coreCustom, &corePreset}, {"in the window", &windowCustom, &windowPreset}}) {
            const double mine = Bench::Median(*customRates), theirs = Bench::Median(*presetRates);
            std::printf("framing %-20s %u-byte messages, %llu MiB, %s, median of %d: %.0f MB/s, %s %.0f MB/s, "
                        "ratio %.2f (goal >= %.1f, %s)\n",
                        pair.Custom, pair.MessageBytes, static_cast<unsigned long long>(mebibytes), where, Rounds, mine,
                        presetName, theirs, mine / theirs, RatioGoal, Mark(mine / theirs >= RatioGoal));
        }
        std::fflush(stdout);
    }
    return 0;
}
