// The log queue with more than one reader: each gets every entry in the same order; a
// printing thread waits for the slowest reader that must get every entry, never for one
// that keeps only the newest part; a removed reader ends the waits it caused.
#include "core/LogQueue.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

using TestPeers::WaitUntil;

namespace {

constexpr auto Patience = std::chrono::seconds(60);

std::string Expected(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "entry " + std::to_string(i) + "\r\n";
    return text;
}

// Takes every entry of reader on a thread of its own until stopped.
class Consumer {
public:
    Consumer(LogQueue& queue, LogReader reader)
        : Thread([&queue, reader, this] {
              for (std::string text; !(text = queue.WaitAndTakePending(reader)).empty();)
                  Received += text;
          })
    {
    }
    // After the reader was stopped.
    const std::string& Join()
    {
        Thread.join();
        return Received;
    }

private:
    std::string Received;
    std::thread Thread;
};

}  // namespace

// An EveryEntry reader beside a first reader of either delivery, and two EveryEntry
// readers: every entry of a printing thread to each that must get all, in order.
TEST(LogQueueReaders, EveryEntryReadersGetEveryEntryInOrder)
{
    constexpr int Entries = 200000;
    for (const LogDelivery firstDelivery : {LogDelivery::NewestPart, LogDelivery::EveryEntry}) {
        SCOPED_TRACE(firstDelivery == LogDelivery::NewestPart ? "first reader NewestPart" : "first reader EveryEntry");
        LogQueue log;
        log.SetDelivery(firstDelivery, {1000, 10});
        const LogReader extra = log.AddReader();
        EXPECT_NE(extra, LogReader::First);
        Consumer extraConsumer(log, extra);
        std::optional<Consumer> firstConsumer;
        if (firstDelivery == LogDelivery::EveryEntry)
            firstConsumer.emplace(log, LogReader::First);
        std::thread printer([&] {
            for (int i = 0; i < Entries; ++i)
                log.Print("entry %d", i);
        });
        printer.join();
        log.StopWaitingForPending(extra);
        EXPECT_TRUE(extraConsumer.Join() == Expected(0, Entries)) << "the extra reader";
        if (firstConsumer) {
            log.StopWaitingForPending();
            EXPECT_TRUE(firstConsumer->Join() == Expected(0, Entries)) << "the first reader";
        } else {
            // Nobody took the first reader's part, and nobody waited for it.
            EXPECT_GT(log.TakeDroppedLines(), uint64_t(Entries / 2));
            const std::string newest = log.TakePending();
            EXPECT_TRUE(Expected(0, Entries).ends_with(newest)) << newest;
            EXPECT_LE(newest.size(), 2000u + 100u);
        }
        log.RemoveReader(extra);
    }
}

// A reader gets the entries from its start on; a stopped one no more after its stop, and
// its wait ends once it has taken them; a removed one finds nothing.
TEST(LogQueueReaders, AReaderGetsTheEntriesOfItsOwnTime)
{
    LogQueue log;
    log.Print("before");
    const LogReader reader = log.AddReader();
    log.Print("during");
    EXPECT_EQ(log.TakePending(reader), "during\r\n");
    log.Print("last");
    log.StopWaitingForPending(reader);
    log.Print("after the stop");
    EXPECT_EQ(log.WaitAndTakePending(reader), "last\r\n");
    EXPECT_EQ(log.WaitAndTakePending(reader), "") << "a stopped wait does not block";
    EXPECT_EQ(log.TakePending(), "before\r\nduring\r\nlast\r\nafter the stop\r\n") << "the first reader's own";

    const LogReader removed = log.AddReader();
    log.Print("pending");
    log.RemoveReader(removed);
    EXPECT_EQ(log.TakePending(removed), "");
    EXPECT_EQ(log.WaitAndTakePending(removed), "");
    log.RemoveReader(LogReader::First);  // the first reader stays
    log.Print("still here");
    EXPECT_EQ(log.TakePending(), "pending\r\nstill here\r\n");
}

// The printing thread waits for the slower EveryEntry reader, whichever it is, and the
// first reader's NewestPart delivery never holds it; a removal ends the wait, also of a
// reader's own waiting thread.
TEST(LogQueueReaders, PrintersWaitForTheSlowestEveryEntryReaderUntilItIsRemoved)
{
    const std::string line(1000, 'w');
    const int stalled = int(LogQueue::PendingLimit / (line.size() + 2));
    for (const LogDelivery firstDelivery : {LogDelivery::NewestPart, LogDelivery::EveryEntry}) {
        SCOPED_TRACE(firstDelivery == LogDelivery::NewestPart ? "first reader NewestPart" : "first reader EveryEntry");
        LogQueue log;
        log.SetDelivery(firstDelivery, {1000, 10});
        const LogReader slow = log.AddReader();
        const LogReader idle = log.AddReader();
        EXPECT_EQ(log.TakePending(idle), "");
        std::thread idleWaiter([&] { EXPECT_EQ(log.WaitAndTakePending(idle), ""); });
        // The first reader, when it must get every entry, keeps up.
        std::optional<Consumer> firstConsumer;
        if (firstDelivery == LogDelivery::EveryEntry)
            firstConsumer.emplace(log, LogReader::First);
        log.RemoveReader(idle);  // nothing taken: its waiting thread ends
        idleWaiter.join();

        std::atomic<int> printed{0};
        std::atomic<bool> stop{false};
        std::thread printer([&] {
            while (!stop) {
                log.Print("%s", line.c_str());
                ++printed;
            }
        });
        EXPECT_TRUE(WaitUntil([&] { return printed.load() >= stalled; }, Patience)) << printed.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(printed.load(), stalled) << "waits while the slow reader takes nothing";
        EXPECT_GT(log.LargestEveryEntryPending(), LogQueue::PendingLimit);

        log.TakePending(slow);
        EXPECT_TRUE(WaitUntil([&] { return printed.load() >= 2 * stalled; }, Patience)) << "a take lets it go on";

        log.RemoveReader(slow);
        const int before = printed.load();
        EXPECT_TRUE(WaitUntil([&] { return printed.load() > before + 5 * stalled; }, Patience))
            << "the removal ends the wait for good";
        stop = true;
        printer.join();
        if (firstConsumer) {
            log.StopWaitingForPending();
            EXPECT_EQ(firstConsumer->Join().size(), size_t(printed.load()) * (line.size() + 2));
        }
    }
}
