// A log file beside the window's pane under a flood: the file gets every entry, in order,
// with times that never go backwards, while the pane shows only its newest part and the
// worker waits for the file alone, so the peer is slowed down and memory stays bounded.
#include "tests/support/DialogFixture.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/TestPeers.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestPeers;

namespace {

constexpr bool MeasureMemory = !Instrumented;

class LogFileFloodTest : public LoopbackDialogFixture {
protected:
    LogFileFloodTest() : LoopbackDialogFixture(false) {}
};

// The "file" is a named pipe that the test reads, so that it can hold the file back: while
// nobody reads, the peer is held up too; then every entry arrives.
TEST_F(LogFileFloodTest, TheFileGetsEveryEntryOfAFloodWhileThePaneKeepsItsNewestPart)
{
    constexpr uint64_t FloodBytes = Instrumented ? 48ull << 20 : 256ull << 20;
    const std::string path = Directory + "/flood.fifo";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Fd reading(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // before the writer opens it
    ASSERT_TRUE(reading);
    fcntl(reading.Get(), F_SETFL, fcntl(reading.Get(), F_GETFL) & ~O_NONBLOCK);
    Options.ChooseLogFile = [&path] { return QString::fromStdString(path); };
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    ChooseMode(*Dialog, QStringLiteral("Telnet"));
    ClickLogMenuItem(*Dialog, "LogFileAction");
    ASSERT_TRUE(Dialog->Core().IsLoggingToFile());
    const uint16_t port = Listen();

    std::atomic<uint32_t> messages{0};
    std::atomic<uint64_t> sentBytes{0};
    std::atomic<bool> sent{false};
    std::thread peer([&] {
        Fd client = ConnectToLoopback(port);
        std::function<std::string()> batches = FloodBatches(2);
        while (sentBytes.load() < FloodBytes) {
            std::string batch = batches();
            if (!SendAll(client.Get(), batch))
                break;
            sentBytes += batch.size();
            messages += uint32_t(batch.size() / FloodMessage(2, 0).size());
        }
        sent = true;
    });
    // Nobody reads the file yet: what the sockets, the pipe and the file's 1 MiB hold, and
    // no more. The pane, which takes only its newest part, holds nobody up.
    QTest::qWait(2000);
    EXPECT_LT(sentBytes.load(), FloodBytes / 2) << "the peer is held up while the file is";

    // The file: every line stamped, in time order, every message once and in order.
    uint32_t next = 0;
    uint64_t lines = 0;
    bool inOrder = true;
    bool stamped = true;
    bool stampsInOrder = true;
    std::thread reader([&] {
        static const std::string Received = "Received entire line: 'L";
        std::string previousStamp;
        std::string carry;
        char chunk[1 << 16];
        for (ssize_t n; (n = read(reading.Get(), chunk, sizeof chunk)) > 0;) {
            carry.append(chunk, size_t(n));
            size_t start = 0;
            for (size_t end; (end = carry.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
                const std::string_view line = std::string_view(carry).substr(start, end - start);
                if (!IsStamp(line)) {
                    stamped = false;
                    continue;
                }
                if (line.substr(0, 23) < previousStamp)
                    stampsInOrder = false;
                previousStamp.assign(line.substr(0, 23));
                if (line.substr(24, Received.size()) == Received) {
                    if (std::stoul(std::string(line.substr(24 + Received.size(), 7))) != next)
                        inOrder = false;
                    ++next;
                }
            }
            carry.erase(0, start);
        }
    });
    // The close is logged once every byte before it has been handled.
    const bool finished = QTest::qWaitFor(
        [&] { return sent && Dialog->Core().Engine().GetSocketCount() == 1; }, 600000);
    peer.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(WaitForLog(*Dialog, "FD_CLOSE", 60000));
    ClickLogMenuItem(*Dialog, "LogFileAction");  // writes what is pending, then closes
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    reader.join();
    if (MeasureMemory) {
        EXPECT_LT(ProcessStatusBytes("VmHWM:"), 512ull << 20);
    }

    // The pane kept its newest part only.
    const QString pane = QString::fromStdString(PaneText(*Dialog));
    EXPECT_LE(pane.count(u'\n'), LogPane::DefaultLineLimit);
    EXPECT_GE(Dialog->LinesShown(), uint64_t(messages.load()));

    EXPECT_TRUE(stamped) << "every line begins with its time";
    EXPECT_TRUE(stampsInOrder) << "times never go backwards";
    EXPECT_TRUE(inOrder) << "every line, in order";
    EXPECT_EQ(next, messages.load());
    EXPECT_GT(lines, uint64_t(messages.load()));
    RecordProperty("file_lines", std::to_string(lines));
}

}  // namespace
