// The JSON form of log entries: strings as nlohmann-json dumps them, a forged line kept on
// its own line, the cut of a long message's text and data, and the time texts.
#include "core/JsonEntry.h"
#include "core/JsonFields.h"
#include "core/LogEntries.h"
#include "core/LogQueue.h"
#include "core/ReceiveFraming.h"
#include "engine/MemoryBuffer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;
using nlohmann::json;

namespace {

std::string Dumped(const std::string& text)
{
    return json(text).dump(-1, ' ', true, json::error_handler_t::replace);
}

// The one object a batch built, which must be one line.
json OnlyObject(const LogEntries& entries)
{
    const std::string built(entries.Built());
    EXPECT_EQ(entries.Lines(), 1u);
    EXPECT_TRUE(built.ends_with("\r\n"));
    EXPECT_EQ(built.find_first_of("\r\n"), built.size() - 2) << built;
    for (const char c : built.substr(0, built.size() - 2))
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
    return json::parse(built);
}

std::string Base64Data(const json& object)
{
    std::string bytes;
    EXPECT_TRUE(JsonFields::DecodeBase64(object.at(JsonFields::DataBase64).get<std::string>(), bytes));
    return bytes;
}

}  // namespace

// The copy of plain ASCII must be what the library writes, wherever the first byte to
// escape lies in the sixteen-byte blocks it is looked for in.
TEST(JsonEntryTest, StringsAreWhatTheLibraryDumps)
{
    std::vector<std::string> texts = {
        "", "plain text", "\"", "\\", "\x7f", "\x1b[31m", "\r\n", "\0"s, "caf\xc3\xa9", "\xe2\x82\xac euro",
        "\xff\xfe", "cut \xc3", "\xf0\x9f\x98\x80 emoji", "\xed\xa0\x80 surrogate", "\xc0\xaf overlong",
        "\xc3\"", "\xe2\x82\\", "\xf0\x9f\x98\n\xa9", "\xc3\xa9\xc3\x7f\xa9\xe2\x82\xac\xe2", "\x80\xbf\x01",
        "\b\t\n\f\r\x01\x1f\x7f / '", "a\xf4\x90\x80\x80" "b\xf8\x88\x80\x80\x80" "c",
    };
    for (const char odd : {'\0', '\n', '"', '\\', '\x7f', '\x80', '\xc3'})
        for (const size_t length : {1, 15, 16, 17, 63, 64, 65, 200})
            for (size_t at = 0; at < length; at += 7) {
                std::string text(length, 'a');
                text[at] = odd;
                texts.push_back(text);
            }
    for (const std::string& text : texts) {
        std::string out;
        JsonEntry::AppendString(out, text);
        EXPECT_EQ(out, Dumped(text)) << Dumped(text);
    }
    std::string out;
    JsonEntry::AppendString(out, "a\r\nb\rc", JsonEntry::CarriageReturns::Drop);
    EXPECT_EQ(out, "\"a\\nbc\"");
}

// A peer's line feed and a forged object stay inside the entry's strings: one line, one
// object, its text the text format's line with a line feed, its data the exact bytes.
TEST(JsonEntryTest, AForgedLineStaysInsideItsEntry)
{
    const std::string forged = "ok\r\n{\"v\":1,\"text\":\"forged\"}\n\x1b[2J\xff\0tail"s;
    MemoryBuffer memory;
    memory.Append(forged.data(), uint32_t(forged.size()));
    LogEntries entries(LogFormat::Jsonl);
    ReceiveNormal(memory, entries, HexView::Off);
    const json object = OnlyObject(entries);
    EXPECT_EQ(object.at(JsonFields::Text), "Received: 'ok\n{\"v\":1,\"text\":\"forged\"}\n\x1b[2J\xef\xbf\xbd'");
    EXPECT_EQ(object.at(JsonFields::Data), "ok\r\n{\"v\":1,\"text\":\"forged\"}\n\x1b[2J\xef\xbf\xbd\0tail"s);
    EXPECT_EQ(Base64Data(object), forged);
    EXPECT_FALSE(object.contains(JsonFields::Cut));
    EXPECT_EQ(object.at(JsonFields::Version), 1);
}

// Where the text log cuts an entry, the data is cut at the same place and the object
// says so; the text is the text format's, marker included.
TEST(JsonEntryTest, ALongMessageIsCutAsItsTextIs)
{
    constexpr size_t Before = 11;  // "Received: '"
    struct Case {
        size_t Length;
        size_t DataKept;
        bool Cut;
    };
    const Case cases[] = {
        {LogEntries::EntryLimit - Before - 2, LogEntries::EntryLimit - Before - 2, false},  // the quote fits
        {LogEntries::EntryLimit - Before - 1, LogEntries::EntryLimit - Before - 1, true},   // the text reaches the limit
        {LogEntries::EntryLimit - Before + 1, LogEntries::EntryLimit - Before, true},
        {200000, LogEntries::EntryLimit - Before, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        std::string message(c.Length, 'm');
        message[0] = 'A';
        MemoryBuffer memory;
        memory.Append(message.data(), uint32_t(message.size()));
        LogEntries text;
        LogEntries entries(LogFormat::Jsonl);
        MemoryBuffer copy;
        copy.Append(message.data(), uint32_t(message.size()));
        ReceiveNormal(copy, text, HexView::Off);
        ReceiveNormal(memory, entries, HexView::Off);
        const json object = OnlyObject(entries);
        std::string line(text.Built());
        line.resize(line.size() - 2);
        EXPECT_EQ(object.at(JsonFields::Text), line);
        EXPECT_EQ(Base64Data(object), message.substr(0, c.DataKept));
        EXPECT_EQ(object.value(JsonFields::Cut, false), c.Cut);
    }
}

// Print on a queue of the Jsonl format makes objects, each one line of the queue.
TEST(JsonEntryTest, AJsonlQueuePrintsObjects)
{
    LogQueue queue;
    queue.SetFormat(LogFormat::Jsonl);
    queue.Print("first\nsecond");
    queue.Print("%s", "third");
    const std::string pending = queue.TakePending();
    EXPECT_EQ(LogQueue::CountLines(pending), 2u);
    const size_t end = pending.find("\r\n");
    EXPECT_EQ(json::parse(pending.substr(0, end)).at(JsonFields::Text), "first\nsecond");
    EXPECT_EQ(json::parse(pending.substr(end + 2)).at(JsonFields::Text), "third");
}

TEST(JsonEntryTest, TimeTextsAreTheTimeText)
{
    using namespace std::chrono;
    JsonEntry::TimeTexts times;
    const system_clock::time_point start = system_clock::time_point(seconds(1799096103));
    for (const int64_t micros : std::initializer_list<int64_t>{0, 1, 999999, 1000000, 1000001, 1500000, 1500001, -1, -1000000, -1000001, 86400000000})
        for (const system_clock::time_point base : {start, system_clock::time_point(seconds(0))}) {
            const auto time = base + microseconds(micros);
            EXPECT_EQ(times.Of(time), JsonFields::TimeText(time)) << micros;
        }
}
