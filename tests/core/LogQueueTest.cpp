// The log queue's text across the chunks it keeps it in: what a reader takes, whole or in
// slices, is exactly what was appended, cut only between entries; a NewestPart reader takes
// exactly the newest part of what was appended, wherever the chunks begin and end.
#include "core/LogQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
