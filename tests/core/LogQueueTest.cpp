// The log queue's text across the chunks it keeps it in: what a reader takes, whole or in
// slices, is exactly what was appended, cut only between entries; a NewestPart reader takes
// exactly the newest part of what was appended, wherever the chunks begin and end. A batch
// built in room the queue lends it reaches every reader exactly as a copied one would, in
// order among the entries others append meanwhile.
#include "core/LogEntries.h"
#include "core/LogQueue.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Batches of entries whose lengths wander, so that chunk ends fall anywhere among them:
// empty entries, entries of the longest length, and now and then a batch larger than a
// chunk.
std::vector<std::string> Batches()
{
    std::vector<std::string> batches;
    uint32_t seed = 12345;
    for (int b = 0; b < 150; ++b) {
        std::string batch;
        for (int e = 0; e <= b % 7; ++e) {
            seed = seed * 1103515245u + 12345u;
            const size_t length = (b + e) % 40 == 39 ? LogQueue::EntryLimit : (seed >> 8) % 3000;
            batch += std::string(length, char('a' + (b + e) % 26)) + "\r\n";
        }
        while (b % 60 == 59 && batch.size() < (3u << 20))
            batch += std::string(999, 'z') + "\r\n";
        batches.push_back(batch);
    }
    return batches;
}

size_t Lines(const std::string& text)
{
    return LogQueue::CountLines(text);
}

std::string Expected(const char* name, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += name + std::to_string(i) + "\r\n";
    return text;
}

// The entries of text whose lines begin with prefix, in order.
std::string LinesBeginningWith(const std::string& text, const std::string& prefix)
{
    std::string lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at) + 1;
        if (text.compare(at, prefix.size(), prefix) == 0)
            lines.append(text, at, end - at);
        at = end;
    }
    return lines;
}

}  // namespace

TEST(LogQueue, SlicesEndBetweenEntriesAndTogetherAreEverythingAppended)
{
    const std::vector<std::string> batches = Batches();
    for (const size_t limit : {size_t(1), size_t(777), size_t(65536), size_t(1) << 20, std::string::npos}) {
        SCOPED_TRACE(limit);
        LogQueue queue;
        std::string appended, taken;
        const auto takeSlice = [&] {
            const std::string slice = queue.TakePending(limit);
            if (slice.empty())
                return false;
            EXPECT_TRUE(slice.ends_with("\r\n"));
            EXPECT_TRUE(slice.size() <= limit || Lines(slice) == 1) << slice.size() << " bytes, " << Lines(slice);
            taken += slice;
            return true;
        };
        for (const std::string& batch : batches) {
            queue.Append(batch, Lines(batch));  // the owner's thread: it never waits
            appended += batch;
            takeSlice();
        }
        while (takeSlice()) {
        }
        EXPECT_EQ(queue.PendingSize(), 0u);
        ASSERT_EQ(taken.size(), appended.size());
        EXPECT_TRUE(taken == appended);
    }
}

TEST(LogQueue, ANewestPartReaderTakesExactlyTheNewestPartOfWhatCame)
{
    const std::vector<std::string> batches = Batches();
    const NewestPartLimits cases[] = {
        {1000, 1'000'000}, {1'500'000, 1'000'000}, {100'000'000, 50}, {100'000'000, 3000}, {2'000'000, 700},
    };
    for (const NewestPartLimits limits : cases) {
        SCOPED_TRACE(std::to_string(limits.Bytes) + " bytes, " + std::to_string(limits.Lines) + " lines");
        LogQueue queue;
        queue.SetDelivery(LogDelivery::NewestPart, limits);
        std::string sinceTake;
        for (size_t i = 0; i < batches.size(); ++i) {
            queue.Append(batches[i], Lines(batches[i]));
            sinceTake += batches[i];
            if (i % 17 != 16 && i + 1 != batches.size())
                continue;
            const LogQueue::NewestPartStart newest = LogQueue::FindNewestPart(sinceTake, Lines(sinceTake), limits);
            const std::string taken = queue.TakePending();
            ASSERT_TRUE(taken == sinceTake.substr(newest.Offset))
                << "batch " << i << ": " << taken.size() << " bytes taken, " << sinceTake.size() - newest.Offset
                << " expected";
            EXPECT_EQ(queue.TakeDroppedLines(), newest.DroppedLines) << "batch " << i;
            sinceTake.clear();
        }
    }
}

// One thread: the loan's batches, now and then an entry printed between two of them, and
// readers of both deliveries that take in slices, now and then.
TEST(LogQueue, LentBatchesReachEveryReaderAsCopiedOnes)
{
    const std::vector<std::string> batches = Batches();
    const NewestPartLimits newest{3'000'000, 500};
    LogQueue queue;
    queue.SetDelivery(LogDelivery::NewestPart, newest);
    const LogReader everyEntry = queue.AddReader();
    std::string appended, taken, sinceNewestTake;
    LogEntries batch;
    {
        LogQueue::Loan loan(queue, batch);
        for (size_t i = 0; i < batches.size(); ++i) {
            batch.Append(batches[i], Lines(batches[i]));
            appended += batches[i];
            sinceNewestTake += batches[i];
            loan.Append();
            if (i % 3 == 0) {
                queue.Print("between %zu", i);
                const std::string between = "between " + std::to_string(i) + "\r\n";
                appended += between;
                sinceNewestTake += between;
            }
            if (i % 5 == 0)
                taken += queue.TakePending(everyEntry, 100'000);
            if (i % 37 == 36) {
                const auto start = LogQueue::FindNewestPart(sinceNewestTake, Lines(sinceNewestTake), newest);
                ASSERT_TRUE(queue.TakePending() == sinceNewestTake.substr(start.Offset)) << "batch " << i;
                EXPECT_EQ(queue.TakeDroppedLines(), start.DroppedLines) << "batch " << i;
                sinceNewestTake.clear();
            }
        }
        batch.Literal("built before the loan ended").End();
    }
    // The entry goes where the batch built the one before; the batch kept its own.
    queue.Print("after the loan");
    batch.MoveTo(queue);
    taken += queue.TakePending(everyEntry);
    appended += "after the loan\r\nbuilt before the loan ended\r\n";
    ASSERT_EQ(taken.size(), appended.size());
    EXPECT_TRUE(taken == appended);
}

// A second loan while the first lasts lends nothing, and its entries arrive all the same.
TEST(LogQueue, ASecondLoanBuildsInTheBatchsOwnMemory)
{
    LogQueue queue;
    LogEntries first, second;
    LogQueue::Loan firstLoan(queue, first);
    std::optional<LogQueue::Loan> secondLoan(std::in_place, queue, second);
    for (int i = 0; i < 3; ++i) {
        first.Literal("first ").Number(i).End();
        firstLoan.Append();
        second.Literal("second ").Number(i).End();
        secondLoan->Append();
    }
    secondLoan.reset();  // ending a loan that lent nothing leaves the other's alone
    first.Literal("first 3").End();
    firstLoan.Append();
    EXPECT_EQ(queue.TakePending(), "first 0\r\nsecond 0\r\nfirst 1\r\nsecond 1\r\nfirst 2\r\nsecond 2\r\nfirst 3\r\n");
}

// A loan's batches and another thread's entries taking turns, all of them held: each turn
// goes on in the blocks used before instead of costing a block of its own.
TEST(LogQueue, TakingTurnsWithALoanCostsNoBlockATurn)
{
    constexpr int Turns = 20000;
    LogQueue queue;
    queue.SetDelivery(LogDelivery::NewestPart, {100'000'000, 10'000'000});
    LogEntries batch;
    LogQueue::Loan loan(queue, batch);
    std::string expected;
    const uint64_t before = ProcessStatusBytes("VmSize:");
    for (int i = 0; i < Turns; ++i) {
        batch.Literal("batch ").Number(i).End();
        loan.Append();
        queue.Print("print %d", i);
        expected += "batch " + std::to_string(i) + "\r\nprint " + std::to_string(i) + "\r\n";
    }
    const uint64_t grown = ProcessStatusBytes("VmSize:") - before;
    EXPECT_LT(grown, uint64_t(64) << 20) << "for " << expected.size() << " bytes of entries";
    EXPECT_TRUE(queue.TakePending() == expected);
}

// The worker's way: a thread builds into lent room while the owner prints and a reader
// on a thread of its own holds the pieces it took; every entry of each reaches the reader,
// each thread's in its order.
TEST(LogQueue, AWorkerBuildsInLentRoomWhileOthersPrintAndTake)
{
    constexpr int WorkerEntries = 300000;
    constexpr int OwnerEntries = 3000;
    LogQueue queue;
    queue.SetDelivery(LogDelivery::NewestPart, {5000, 100});
    const LogReader reader = queue.AddReader();
    std::string received;
    std::thread consumer([&] {
        while (queue.WaitAndTakePieces(reader, [&](std::string_view entries) { received += entries; }) > 0) {
        }
    });
    std::thread worker([&] {
        LogEntries batch;
        LogQueue::Loan loan(queue, batch);
        for (int i = 0; i < WorkerEntries; ++i) {
            batch.Literal("worker ").Number(i).End();
            if (i % 500 == 499)
                loan.Append();
        }
        loan.Append();
    });
    for (int i = 0; i < OwnerEntries; ++i)
        queue.Print("owner %d", i);
    worker.join();
    queue.StopWaitingForPending(reader);
    consumer.join();
    EXPECT_TRUE(LinesBeginningWith(received, "worker ") == Expected("worker ", WorkerEntries));
    EXPECT_TRUE(LinesBeginningWith(received, "owner ") == Expected("owner ", OwnerEntries));
    EXPECT_EQ(received.size(), Expected("worker ", WorkerEntries).size() + Expected("owner ", OwnerEntries).size());
}
