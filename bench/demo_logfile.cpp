// What a log file costs the whole program under a flood: the real dialog listens and a peer
// thread sends as fast as the connection takes it, once without a log file and once with
// one (into a temporary file, deleted after), each with the hex view off and on, in the
// same run, three rounds in turn. One line per mode and view: both medians and their ratio
// against its goal.
//
//   demo_logfile [MiB per run, at least 16; default 256]
#include "bench/BenchSupport.h"
#include "bench/FloodSupport.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/TestPeers.h"
#include "window/DemoDialog.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bench::Fail;
using namespace Bench::Flood;

// The file may cost at most a tenth of the throughput.
constexpr double RatioGoal = 0.9;
constexpr int Rounds = 3;


}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const uint64_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    if (mebibytes < 16) {
        std::fprintf(stderr, "usage: demo_logfile [MiB per run, at least 16, default 256]\n");
        return 2;
    }

    const BenchDialog bench("demo_logfile");
    const DialogOptions& options = bench.Options;
    const std::string logFile = bench.Directory + "/flood.log";
    DialogOptions withFile = options;
    withFile.LogFile = logFile;

    for (int mode = 0; mode < 3; ++mode) {
        const std::string pattern = Pattern(mode);
        const uint64_t total = (mebibytes << 20) / FloodMessage(mode, 0).size() * FloodMessage(mode, 0).size();
        for (const bool hex : {false, true}) {
            StartRequest request;
            request.HexView = hex;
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
            std::printf("flood %s, hex view %s, %llu MiB, median of %d: without a log file %.1f MB/s, with one %.1f "
                        "MB/s (%.0f MiB written), ratio %.3f (goal >= %.1f)\n",
                        FloodNames[mode], hex ? "on" : "off", static_cast<unsigned long long>(mebibytes), Rounds,
                        plainMedian, loggedMedian, double(fileBytes) / (1 << 20), loggedMedian / plainMedian,
                        RatioGoal);
            std::fflush(stdout);
        }
    }
    return 0;
}
