// A peer floods the server as fast as it can, in each mode: the program's memory stays
// bounded, the window keeps handling its timer, and the entries reach the pane in order.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "tests/support/LoadHelpers.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace TestPeers;

namespace {

// Instrumented builds check the same paths on less, and their timing and memory mean little.
constexpr uint64_t FloodBytes = Instrumented ? 16ull << 20 : 256ull << 20;
constexpr bool MeasureMemory = !Instrumented;

// The sequence numbers of `digits` digits after each `marker` in the pane, in order.
std::vector<uint32_t> Numbers(const std::string& pane, const std::string& marker, size_t digitCount)
{
    std::vector<uint32_t> numbers;
    for (size_t at = pane.find(marker); at != std::string::npos; at = pane.find(marker, at + 1)) {
        const size_t digits = at + marker.size();
        if (digits + digitCount <= pane.size() &&
            std::all_of(pane.begin() + long(digits), pane.begin() + long(digits + digitCount), ::isdigit))
            numbers.push_back(uint32_t(std::stoul(pane.substr(digits, digitCount))));
    }
    return numbers;
}

class FloodTest : public DialogFixture {
protected:
    void Flood(int mode)
    {
        UseAddresses({Loopback()}, 0);
        DemoDialog dialog(Options);
        dialog.show();
        const uint16_t port = ListenInMode(dialog, mode);
        ASSERT_NE(port, 0);

        const uint32_t messages = uint32_t(FloodBytes / FloodMessage(mode, 0).size());
        std::atomic<bool> sent{false};
        std::thread peer([&] {
            Fd client = ConnectToLoopback(port);
            std::string batch;
            for (uint32_t i = 0; i < messages; ++i) {
                batch += FloodMessage(mode, i);
                if (batch.size() >= 256 * 1024 || i + 1 == messages) {
                    if (!SendAll(client.Get(), batch))
                        break;
                    batch.clear();
                }
            }
            sent = true;
        });

        TickProbe probe;
        const bool finished = QTest::qWaitFor(
            [&] { return sent && dialog.Core().Engine().GetSocketCount() == 1; }, 600000);
        const qint64 longestGap = probe.LongestGapMs();
        peer.join();
        ASSERT_TRUE(finished);
        // Ticks move what is still pending, a time slice each, until nothing more comes.
        for (uint64_t shown = ~0ull; shown != dialog.LinesShown();) {
            shown = dialog.LinesShown();
            WaitForTicks(3);
        }

        RecordProperty("longest_tick_gap_ms", int(longestGap));
        EXPECT_LT(longestGap, WindowHangMs) << "the window hung";
        if (MeasureMemory) {
            EXPECT_LT(ProcessStatusBytes("VmHWM:"), 512ull << 20);
        }

        const std::string pane = PaneText(dialog);
        const std::vector<uint32_t> numbers =
            Numbers(pane, mode == 0 ? "#" : mode == 1 ? "datablock (1024 Bytes): 'B" : "line: 'L", mode == 0 ? 8 : 7);
        ASSERT_GT(numbers.size(), 100u);
        for (size_t i = 1; i < numbers.size(); ++i) {
            if (mode == 0)
                ASSERT_GT(numbers[i], numbers[i - 1]) << "in order";
            else
                ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "none lost, none out of order";
        }
        if (mode != 0) {
            EXPECT_EQ(numbers.back(), messages - 1) << "the last message reached the pane";
        }
        EXPECT_GE(dialog.LinesShown(), uint64_t(mode == 0 ? FloodBytes / 65536 : messages));
    }
};

TEST_F(FloodTest, NormalModeStaysBoundedAndKeepsTicking)
{
    Flood(0);
}

TEST_F(FloodTest, PrefixedModeStaysBoundedAndKeepsTicking)
{
    Flood(1);
}

TEST_F(FloodTest, TelnetModeStaysBoundedAndKeepsTicking)
{
    Flood(2);
}

}  // namespace
