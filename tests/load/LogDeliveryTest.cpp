// The log under floods of many tiny messages, and a consumer that must get every entry.
// The window's pane takes only the newest part: the worker does not wait for it, memory
// stays bounded however short the lines are, and the window answers a posted event. A
// consumer that needs every entry gets all of a flood, in order, with memory bounded.
#include "tests/support/DialogFixture.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/TestPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

using namespace TestPeers;

namespace {

constexpr bool MeasureMemory = !Instrumented;

class LogDeliveryTest : public DialogFixture {};

// 10 MB of bare line feeds in Normal mode, 2 MB of 5-byte datablocks, 2 MB of 2-byte lines.
TEST_F(LogDeliveryTest, SmallMessageFloodsStayBoundedAndTheWindowAnswers)
{
    struct Case {
        const char* Name;
        int Mode;
        std::string Message;
        uint64_t Bytes;
    };
    const Case cases[] = {
        {"bare line feeds, Normal", 0, "\n", Instrumented ? 1u << 20 : 10'000'000},
        {"5-byte datablocks, Prefixed", 1, std::string("\x05\x00\x00\x00x", 5), Instrumented ? 200'000 : 2'000'000},
        {"2-byte lines, Telnet", 2, "x\n", Instrumented ? 200'000 : 2'000'000},
    };
    UseAddresses({Loopback()}, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DemoDialog dialog(Options);
        dialog.show();
        const uint16_t port = ListenInMode(dialog, c.Mode);
        ASSERT_NE(port, 0);

        std::string batch;
        while (batch.size() < 64 * 1024)
            batch += c.Message;
        std::atomic<bool> sent{false};
        std::thread peer([&] {
            Fd client = ConnectToLoopback(port);
            for (uint64_t done = 0; done < c.Bytes && SendAll(client.Get(), batch); done += batch.size()) {
            }
            sent = true;
        });
        // A posted event stands for a click: the longest it waited to be handled.
        qint64 longestAnswer = 0;
        const bool finished = QTest::qWaitFor(
            [&] {
                QElapsedTimer posted;
                posted.start();
                bool answered = false;
                QTimer::singleShot(0, &dialog, [&] { answered = true; });
                while (!answered)
                    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
                longestAnswer = std::max(longestAnswer, posted.elapsed());
                return sent && dialog.Core().Engine().GetSocketCount() == 1;
            },
            600000);
        peer.join();
        ASSERT_TRUE(finished);
        for (uint64_t shown = ~0ull; shown != dialog.LinesShown();) {
            shown = dialog.LinesShown();
            WaitForTicks(3);
        }
        EXPECT_LT(longestAnswer, WindowHangMs) << "the window hung";
        RecordProperty("longest_answer_ms", int(longestAnswer));
        if (MeasureMemory) {
            EXPECT_LT(ProcessStatusBytes("VmHWM:"), 512ull << 20);
        }
        // Every message was counted, in the pane or dropped before it.
        const uint64_t messages = (c.Bytes + batch.size() - 1) / batch.size() * batch.size() / c.Message.size();
        EXPECT_GE(dialog.LinesShown(), c.Mode == 0 ? c.Bytes / 65536 : messages);
        const QString pane = QString::fromStdString(PaneText(dialog));
        EXPECT_LE(pane.count(u'\n'), LogPane::DefaultLineLimit);
        EXPECT_TRUE(pane.contains(c.Mode == 0 ? "FD_CLOSE" : c.Mode == 1 ? "Received entire datablock (5 Bytes): 'x'"
                                                                       : "Received entire line: 'x'"));
    }
}

// A stand-in for a log file: a thread of its own that waits for entries, with the default
// delivery. Every line of a flood arrives, in order, and the worker waits for it.
TEST_F(LogDeliveryTest, ThreadedEveryEntryConsumerGetsAWholeFloodWithMemoryBounded)
{
    constexpr uint64_t FloodBytes = Instrumented ? 16ull << 20 : 256ull << 20;
    NetworkCore core({}, {});
    core.SetMode(DemoMode::Telnet);
    const uint16_t port = FreePort();
    core.Listen(0, "All local IP's", port);
    ASSERT_TRUE(core.IsWorkerRunning());

    std::atomic<uint32_t> messages{0};
    std::atomic<uint32_t> next{0};
    std::atomic<bool> inOrder{true};
    std::thread consumer([&] {
        std::string carry;
        for (std::string text; !(text = core.Log().WaitAndTakePending()).empty();) {
            carry += text;
            size_t at = 0;
            for (size_t found; (found = carry.find("Received entire line: 'L", at)) != std::string::npos &&
                               found + 32 <= carry.size();
                 at = found + 1) {
                const uint32_t number = uint32_t(std::stoul(carry.substr(found + 24, 7)));
                if (number != next.load())
                    inOrder = false;
                next = number + 1;
            }
            carry.erase(0, std::max(at, carry.size() > 64 ? carry.size() - 64 : 0));
        }
    });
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
    });
    peer.join();
    EXPECT_TRUE(WaitUntil([&] { return next.load() >= messages.load(); }, std::chrono::minutes(10))) << next.load();
    core.CloseSocket();
    core.JoinWorker();
    core.Log().StopWaitingForPending();
    consumer.join();
    EXPECT_TRUE(inOrder.load()) << "every line, in order";
    EXPECT_EQ(next.load(), messages.load());
    if (MeasureMemory) {
        EXPECT_LT(ProcessStatusBytes("VmHWM:"), 512ull << 20);
    }
}

}  // namespace
