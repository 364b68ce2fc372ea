// A log file beside the window's pane under a flood: the file gets every entry, in order,
// with times that never go backwards, while the pane shows only its newest part and the
// worker waits for the file alone, so memory stays bounded.
#include "tests/support/DialogFixture.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/TestPeers.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace TestPeers;

namespace {

constexpr bool MeasureMemory = !Instrumented;

class LogFileFloodTest : public LoopbackDialogFixture {
protected:
    LogFileFloodTest() : LoopbackDialogFixture(false) {}
};

TEST_F(LogFileFloodTest, TheFileGetsEveryEntryOfAFloodWhileThePaneKeepsItsNewestPart)
{
    constexpr uint64_t FloodBytes = Instrumented ? 16ull << 20 : 256ull << 20;
    const std::string path = Directory + "/flood.log";
    Options.ChooseLogFile = [&path] { return QString::fromStdString(path); };
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    ChooseMode(*Dialog, QStringLiteral("Telnet"));
    ClickLogMenuItem(*Dialog, "LogFileAction");
    ASSERT_TRUE(Dialog->Core().IsLoggingToFile());
    const uint16_t port = Listen();

    std::atomic<uint32_t> messages{0};
    std::atomic<bool> sent{false};
    std::thread peer([&] {
        Fd client = ConnectToLoopback(port);
        std::function<std::string()> batches = FloodBatches(2);
        for (uint64_t done = 0; done < FloodBytes;) {
            std::string batch = batches();
            if (!SendAll(client.Get(), batch))
                break;
            done += batch.size();
            messages += uint32_t(batch.size() / FloodMessage(2, 0).size());
        }
        sent = true;
    });
    // The close is logged once every byte before it has been handled.
    const bool finished = QTest::qWaitFor(
        [&] { return sent && Dialog->Core().Engine().GetSocketCount() == 1; }, 600000);
    peer.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(WaitForLog(*Dialog, "FD_CLOSE", 60000));
    ClickLogMenuItem(*Dialog, "LogFileAction");  // writes what is pending, then closes
    ASSERT_FALSE(Dialog->Core().IsLoggingToFile());
    if (MeasureMemory) {
        EXPECT_LT(ProcessStatusBytes("VmHWM:"), 512ull << 20);
    }

    // The pane kept its newest part only.
    const QString pane = QString::fromStdString(PaneText(*Dialog));
    EXPECT_LE(pane.count(u'\n'), LogPane::DefaultLineLimit);
    EXPECT_GE(Dialog->LinesShown(), uint64_t(messages.load()));

    // The file: every line stamped, in time order, every message once and in order.
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file);
    static const std::string Received = "Received entire line: 'L";
    uint32_t next = 0;
    uint64_t lines = 0;
    bool inOrder = true;
    bool stamped = true;
    bool stampsInOrder = true;
    std::string previousStamp;
    for (std::string line; std::getline(file, line); ++lines) {
        if (!IsStamp(line)) {
            stamped = false;
            continue;
        }
        if (line.compare(0, 23, previousStamp) < 0)
            stampsInOrder = false;
        previousStamp.assign(line, 0, 23);
        if (line.compare(24, Received.size(), Received) == 0) {
            if (std::stoul(line.substr(24 + Received.size(), 7)) != next)
                inOrder = false;
            ++next;
        }
    }
    EXPECT_TRUE(stamped) << "every line begins with its time";
    EXPECT_TRUE(stampsInOrder) << "times never go backwards";
    EXPECT_TRUE(inOrder) << "every line, in order";
    EXPECT_EQ(next, messages.load());
    EXPECT_GT(lines, uint64_t(messages.load()));
    RecordProperty("file_lines", std::to_string(lines));
}

}  // namespace
