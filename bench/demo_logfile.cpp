// What a log file costs the whole program under a flood: the real dialog listens and a peer
// thread sends as fast as the connection takes it, once without a log file and once with
// one (into a temporary file, deleted after), each with the hex view off and on, in the
// same run, five rounds in turn. A run floods for about the seconds given: a probe without
// the file sets how many bytes that takes, since the hex view makes a flood seventy times
// slower. One line per mode and view: both medians and their ratio against its goal.
//
//   demo_logfile [seconds per run, 0.2 to 60; default 1] [normal|prefixed|telnet]
//
// With a mode, only that mode runs, with the hex view off: the quick check of a change.
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/TestPeers.h"
#include "window/DemoDialog.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bench::Fail;
using namespace Bench::Flood;

// The file may cost at most a tenth of the throughput.
constexpr double RatioGoal = 0.9;
constexpr int Rounds = 5;
constexpr uint64_t ProbeBytes = 64u << 20;
const char* const ModeArguments[] = {"normal", "prefixed", "telnet"};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
    int onlyMode = -1;
    for (int mode = 0; mode < 3 && argc > 2; ++mode)
        if (std::strcmp(argv[2], ModeArguments[mode]) == 0)
            onlyMode = mode;
    if (!(seconds >= 0.2 && seconds <= 60) || (argc > 2 && onlyMode < 0) || argc > 3) {
        std::fprintf(stderr, "usage: demo_logfile [seconds per run, 0.2 to 60; default 1] [normal|prefixed|telnet]\n");
        return 2;
    }

    const BenchDialog bench("demo_logfile");
    const DialogOptions& options = bench.Options;
    const std::string logFile = bench.Directory + "/flood.log";
    DialogOptions withFile = options;
    withFile.LogFile = logFile;

    for (int mode = 0; mode < 3; ++mode) {
        if (onlyMode >= 0 && mode != onlyMode)
            continue;
        const std::string pattern = Pattern(mode);
        const uint64_t message = FloodMessage(mode, 0).size();  // whole messages only
        for (const bool hex : {false, true}) {
            if (hex && onlyMode >= 0)
                continue;
            StartRequest request;
            request.HexView = hex;
            const double probe = DialogRun(options, request, mode, pattern, ProbeBytes / message * message);
            const uint64_t total = std::max<uint64_t>(uint64_t(probe * 1e6 * seconds), ProbeBytes) / message * message;
            // Rounds in turn, so that a busy moment of the machine hits both alike.
            std::vector<double> plain, logged;
            uintmax_t fileBytes = 0;
            for (int round = 0; round < Rounds; ++round) {
                plain.push_back(DialogRun(options, request, mode, pattern, total));
                logged.push_back(DialogRun(withFile, request, mode, pattern, total));
                fileBytes = std::filesystem::file_size(logFile);
                std::filesystem::remove(logFile);
            }
            const double plainMedian = Bench::Median(plain);
            const double loggedMedian = Bench::Median(logged);
            std::printf("flood %s, hex view %s, %llu MiB per run, median of %d: without a log file %.1f MB/s, with "
                        "one %.1f MB/s (%.0f MiB written), ratio %.3f (goal >= %.1f)\n",
                        FloodNames[mode], hex ? "on" : "off", static_cast<unsigned long long>(total >> 20), Rounds,
                        plainMedian, loggedMedian, double(fileBytes) / (1 << 20), loggedMedian / plainMedian,
                        RatioGoal);
            std::fflush(stdout);
        }
    }
    return 0;
}
