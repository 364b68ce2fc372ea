// The entry builder against the formatted entry, and the log queue's two deliveries.
#include "core/LogEntries.h"
#include "core/LogQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace std::string_literals;

namespace {

std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::string entry = LogQueue::FormatEntry(format, arguments);
    va_end(arguments);
    return entry;
}

std::string Repeat(size_t count, const std::string& piece)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

TEST(LogEntriesTest, BuiltEntriesAreTheFormattedOnes)
{
    const std::string texts[] = {
        "",
        "ordinary text",
        "A\rB",
        "A\r\nB\r\n",
        "\r\r\r",
        std::string(1, '\n'),
        Repeat(70000, "\n"),
        "one\0two"s,
        "\0"s,
        "\xff\xfe invalid \xc3 UTF-8 \xe2\x82",
        std::string(49999 - 12, 'a'),  // with "Received: '" and "'": 49,999, 50,000, 50,001 characters
        std::string(50000 - 12, 'b'),
        std::string(50001 - 12, 'c'),
        std::string(49999 - 11, 'd'),  // the cut falls on the closing quote
        std::string(100000, 'e'),
        std::string(49986, 'f') + "\r\n",  // the cut falls between CR and LF
        std::string(49987, 'g') + "\r\n",
        Repeat(30000, "\r\n"),
        Repeat(60000, "\r") + "tail",
    };
    // A carriage return, a line feed or a zero byte at each place of a text shorter than
    // sixteen bytes, of sixteen, and of two blocks of sixteen and a tail: the builder looks
    // for them sixteen bytes at a time.
    std::vector<std::string> cases(std::begin(texts), std::end(texts));
    for (const size_t length : {9, 16, 37}) {
        for (const char special : {'\r', '\n', '\0'}) {
            for (size_t place = 0; place < length; ++place) {
                std::string text(length, 'x');
                text[place] = special;
                cases.push_back(text);
            }
        }
    }
    for (const std::string& text : cases) {
        SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes: " + text.substr(0, 20));
        // "%s" shows the text up to its first zero byte, as the receive routines' texts.
        const std::string expected = Formatted("Received: '%s'", text.c_str());
        LogEntries entries;
        entries.Literal("Received: '").Text(text.data(), text.size()).Literal("'").End();
        EXPECT_TRUE(entries.Built() == expected) << entries.Built().size() << " vs " << expected.size();
        EXPECT_EQ(entries.Lines(), size_t(std::count(expected.begin(), expected.end(), '\n')));

        // A line whose carriage returns went before the formatting.
        std::string line = text.substr(0, text.find('\0'));
        std::erase(line, '\r');
        LogEntries lines;
        lines.Literal("Received entire line: '").LineText(text.data(), text.size()).Literal("'").End();
        EXPECT_TRUE(lines.Built() == Formatted("Received entire line: '%s'", line.c_str()));

        // A text that FindNotPlain finds clean goes in unscanned, cut alike, alone and
        // behind a piece of an entry.
        if (LogEntries::FindNotPlain(text.data(), text.data() + text.size()) == text.data() + text.size()) {
            LogEntries plain;
            plain.PlainEntry("Received entire line: '", text, "'");
            EXPECT_TRUE(plain.Built() == lines.Built());
            EXPECT_EQ(plain.Lines(), 1u);
            LogEntries behind;
            behind.Plain("Received ").PlainEntry("entire line: '", text, "'");
            EXPECT_TRUE(behind.Built() == lines.Built());
        }
    }

    // Numbers, several entries in one batch, and printed entries among the built ones.
    LogEntries batch;
    batch.Number(-5).Literal(" Bytes (Blocksize= ").Number(int64_t(INT32_MAX)).Literal(")").End();
    batch.Print("%u printed", 7u);
    batch.Unsigned(UINT64_MAX).End();
    batch.End();
    const std::string expected = Formatted("%d Bytes (Blocksize= %d)", -5, INT32_MAX) + Formatted("%u printed", 7u) +
                                 Formatted("%llu", static_cast<unsigned long long>(UINT64_MAX)) + "\r\n";
    EXPECT_EQ(batch.Built(), expected);
    EXPECT_EQ(batch.Lines(), 4u);
    LogQueue queue;
    batch.MoveTo(queue);
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(queue.TakePending(), expected) << "one append of the whole batch";
}

// With NewestPart nobody waits: the queue keeps the newest lines that the consumer needs,
// whole and in order, and counts the ones it dropped.
TEST(LogEntriesTest, NewestPartKeepsTheNewestLinesAndNeverWaits)
{
    struct Case {
        const char* Name;
        NewestPartLimits Limits;
    };
    const Case cases[] = {{"by bytes", {10000, 1000000}}, {"by lines", {100000000, 300}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LogQueue queue;
        queue.SetDelivery(LogDelivery::NewestPart, c.Limits);
        constexpr int Entries = 200000;  // far more than PendingLimit
        std::thread printer([&] {
            for (int i = 0; i < Entries; ++i)
                queue.Print("entry %06d\nsecond line", i);
        });
        printer.join();  // nobody consumes: a wait would hang here
        const std::string pending = queue.TakePending();
        const uint64_t dropped = queue.TakeDroppedLines();
        ASSERT_GT(dropped, 0u);
        EXPECT_EQ(dropped + uint64_t(std::count(pending.begin(), pending.end(), '\n')), 2u * Entries);
        // Never less than asked for, never more than twice that.
        const size_t lines = size_t(std::count(pending.begin(), pending.end(), '\n'));
        EXPECT_TRUE(pending.size() >= c.Limits.Bytes || lines >= c.Limits.Lines) << pending.size() << " " << lines;
        EXPECT_LE(pending.size(), 2 * c.Limits.Bytes + 100);
        EXPECT_LE(lines, 2 * c.Limits.Lines);
        // The newest lines, whole: the text from the end of one of the entries on.
        std::string expected;
        for (int i = Entries - 1; expected.size() < pending.size(); --i) {
            char entry[40];
            std::snprintf(entry, sizeof entry, "entry %06d\r\nsecond line\r\n", i);
            expected.insert(0, entry);
        }
        EXPECT_TRUE(expected.ends_with(pending));
        EXPECT_TRUE(pending.starts_with("entry ") || pending.starts_with("second line")) << pending.substr(0, 20);
        EXPECT_EQ(queue.TakeDroppedLines(), 0u);
    }
}

// EveryEntry stays the default: a printing thread waits for a consumer, which gets all.
TEST(LogEntriesTest, EveryEntryKeepsItsBackPressureAfterANewestPartConsumerLeft)
{
    LogQueue queue;
    queue.SetDelivery(LogDelivery::NewestPart, {1000, 10});
    queue.SetDelivery(LogDelivery::EveryEntry);
    std::atomic<int> printed{0};
    const std::string line(1000, 'w');
    std::thread printer([&] {
        for (int i = 0; i < 5000; ++i, ++printed)
            queue.Print("%s", line.c_str());
    });
    const int fits = int(LogQueue::PendingLimit / (line.size() + 2));
    while (printed.load() < fits)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(printed.load(), fits) << "waits while nothing is taken";
    size_t received = 0;
    while (received < 5000 * (line.size() + 2))
        received += queue.TakePending().size();
    printer.join();
    EXPECT_EQ(queue.TakeDroppedLines(), 0u);
}

}  // namespace
