// The receive routines of the demo modes, fed through real MemoryBuffers and read back
// through the real message log.
#include "core/ReceiveFraming.h"

#include "core/LogQueue.h"
#include "engine/MemoryBuffer.h"
#include "tests/support/BufferText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Shifts take the lowest byte first, so the result doesn't depend on the byte order of the host:
// 258 (0x102) becomes 02 01 00 00.
std::string LittleEndian(uint32_t value)
{
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes += char((value >> shift) & 0xFF);
    return bytes;
}

// The length field counts its own four bytes as well as the payload, so "hello" is sent with 9 and
// an empty payload with 4.
std::string Datablock(const std::string& payload)
{
    return LittleEndian(uint32_t(payload.size() + 4)) + payload;
}

// What "%s" shows of a text: the part in front of its first zero byte.
std::string UpToZero(const std::string& text)
{
    // Without a zero byte, find gives npos and substr returns the whole text.
    return text.substr(0, text.find('\0'));
}

// The Blocksize is passed separately because it can't be derived from what is shown: "he\0llo" has
// 6 bytes and is reported as 10, yet only "he" appears.
std::string BlockLine(uint32_t blocksize, const std::string& payload)
{
    return "Received entire datablock (" + std::to_string(blocksize) + " Bytes): '" + UpToZero(payload) + "'\r\n";
}

// inMemory includes the four length bytes, just as the Blocksize does. A block announced as 20
// with two payload bytes present therefore reads 6 of 20.
std::string BlockWaitingLine(uint32_t inMemory, uint32_t blocksize)
{
    return std::to_string(inMemory) + " Bytes in RecvMemory (Blocksize= " + std::to_string(blocksize) +
           " Byte) Waiting for more data...\r\n";
}

// The caller passes the text as it must appear, already cut at a zero byte and without carriage
// returns.
std::string TelnetLine(const std::string& shown)
{
    return "Received entire line: '" + shown + "'\r\n";
}

// ReceiveTelnet ends every call with this line, even with 0 bytes left, unless it discards the
// memory. The prefixed routine is silent when fewer than four bytes remain.
std::string LinefeedWaitingLine(uint32_t inMemory)
{
    return std::to_string(inMemory) + " Bytes in RecvMemory. Waiting for linefeed...\r\n";
}

// Input and ExpectedKept are std::string because they may hold zero bytes; their literals then
// need the s suffix, or they would end at the first zero.
struct FramingCase {
    const char* Name;
    std::string Input;
    std::string ExpectedLog;
    std::string ExpectedKept;
};

using Routine = void (*)(MemoryBuffer&, LogQueue&);

// Each case gets a new memory and a new log, so nothing kept by one case can reach the next. Both
// results are checked: what was logged and which bytes stay for the next read.
void RunCases(Routine routine, const std::vector<FramingCase>& cases)
{
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MemoryBuffer memory;
        Fill(memory, c.Input);
        LogQueue log;
        routine(memory, log);
        EXPECT_EQ(log.TakePending(), c.ExpectedLog);
        EXPECT_EQ(Contents(memory), c.ExpectedKept);
    }
}

// ReceivePrefixed and ReceiveTelnet have a limit parameter with a default, which a function
// pointer can't supply. These wrappers give the three routines the one signature that RunCases
// takes.
void Normal(MemoryBuffer& memory, LogQueue& log) { ReceiveNormal(memory, log); }
void Prefixed(MemoryBuffer& memory, LogQueue& log) { ReceivePrefixed(memory, log); }
void Telnet(MemoryBuffer& memory, LogQueue& log) { ReceiveTelnet(memory, log); }

}  // namespace

// This mode has no framing: whatever is in memory becomes one entry and nothing is kept. An empty
// memory still gives an entry with empty quotes.
TEST(ReceiveFraming, NormalLogsTheWholeMemoryInOneEntry)
{
    // The repeating alphabet makes a cut in the wrong place visible, since neighbouring bytes
    // differ.
    std::string big(65536, ' ');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    // The log's limit of 50000 characters includes this prefix of 11, so 49989 bytes of the data
    // are shown. The cut mark then stands in place of the closing quote.
    const std::string prefix = "Received: '";
    RunCases(Normal, {
        {"abc", "abc", "Received: 'abc'\r\n", ""},
        {"nothing", "", "Received: ''\r\n", ""},
        {"percent signs shown as they are", "100% %s%n", "Received: '100% %s%n'\r\n", ""},
        {"shown up to a zero byte, consumed whole", "ab\0cd"s, "Received: 'ab'\r\n", ""},
        {"line breaks become CR LF", "a\nb\r\n", "Received: 'a\r\nb\r\n'\r\n", ""},
        {"65,536 bytes cut by the log", big, prefix + big.substr(0, 50000 - prefix.size()) + "...<cut>\r\n", ""},
    });
}

TEST(ReceiveFraming, PrefixedLogsCompleteDatablocks)
{
    // Announces 20 bytes but brings only 6, so it must stay in memory whole, length field
    // included.
    const std::string third = LittleEndian(20) + "ab";
    // A waiting line needs a complete length field: it is missing after 3 bytes and after the
    // single \x05 that follows a block. The 258 case is chosen so that the wrong byte order would
    // show: 02 01 00 00 read the other way is 33619968, also below the limit, and would be logged
    // as that number.
    RunCases(Prefixed, {
        {"3 bytes: nothing yet", "\x09\x00\x00"s, "", "\x09\x00\x00"s},
        {"one datablock", "\x09\x00\x00\x00hello"s, BlockLine(9, "hello"), ""},
        {"two datablocks and the start of a third", Datablock("first") + Datablock("second") + third,
         BlockLine(9, "first") + BlockLine(10, "second") + BlockWaitingLine(6, 20), third},
        {"Blocksize 4: empty payload", LittleEndian(4), BlockLine(4, ""), ""},
        {"zero byte in the payload", Datablock("he\0llo"s) + "\x05"s, BlockLine(10, "he"), "\x05"},
        {"percent signs shown as they are", Datablock("%s%d%n"), BlockLine(10, "%s%d%n"), ""},
        {"Blocksize assembled little-endian", "\x02\x01\x00\x00xyzw"s, BlockWaitingLine(8, 258),
         "\x02\x01\x00\x00xyzw"s},
        {"Blocksize at the limit is collected", LittleEndian(MaxMessageBytes) + "abcd",
         BlockWaitingLine(8, MaxMessageBytes), LittleEndian(MaxMessageBytes) + "abcd"},
    });
}

TEST(ReceiveFraming, PrefixedLengthFieldSplitOverTwoReads)
{
    // The block is 9 bytes long and is cut after 2, in the middle of the length field.
    const std::string block = Datablock("split");
    MemoryBuffer memory;
    LogQueue log;

    // Two bytes don't make a Blocksize, so the routine must neither log nor consume them.
    Fill(memory, block.substr(0, 2));
    ReceivePrefixed(memory, log);
    EXPECT_EQ(log.TakePending(), "");
    EXPECT_EQ(Contents(memory), block.substr(0, 2));

    // Fill appends behind the two bytes kept from the first read, which completes the length field
    // and the block in one step.
    Fill(memory, block.substr(2));
    ReceivePrefixed(memory, log);
    EXPECT_EQ(log.TakePending(), BlockLine(9, "split"));
    EXPECT_EQ(memory.Length(), 0u);
}

// After an impossible length the start of the next block can't be found, so all the remaining
// memory goes, including a well-formed block behind the bad field. Blocks completed before it are
// still logged.
TEST(ReceiveFraming, PrefixedDiscardsTheMemoryOnAnImpossibleBlocksize)
{
    struct BadCase {
        uint32_t Blocksize;
        uint32_t Limit;
        // The middle of the message, from the number to the reason; the count of discarded bytes
        // is added in the loop.
        std::string Reported;
    };
    const std::string tooSmall = " Byte (less than 4). ";
    // The values sit next to both borders: 3 is the last one too small, and MaxMessageBytes + 1
    // the first one too large. 0xFFFFFFFF must be reported as too large; read as a signed number
    // it would be -1 and count as less than 4. The last case shows that a limit passed by the
    // caller replaces the default.
    const std::vector<BadCase> cases = {
        {0, MaxMessageBytes, "0" + tooSmall},
        {1, MaxMessageBytes, "1" + tooSmall},
        {3, MaxMessageBytes, "3" + tooSmall},
        {MaxMessageBytes + 1, MaxMessageBytes, "67108865 Byte (more than 67108864). "},
        {0xFFFFFFFF, MaxMessageBytes, "4294967295 Byte (more than 67108864). "},
        {101, 100, "101 Byte (more than 100). "},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.Blocksize);
        MemoryBuffer memory;
        LogQueue log;
        // A good block first, then the bad length field with bytes behind it.
        const std::string bad = LittleEndian(c.Blocksize) + Datablock("after");
        // Of the 23 bytes filled in, "before" uses 10. The other 13, four of the bad field and
        // nine of "after", are discarded, and only these may appear in the count.
        Fill(memory, Datablock("before") + bad);
        ReceivePrefixed(memory, log, c.Limit);
        EXPECT_EQ(log.TakePending(), BlockLine(10, "before") + "Invalid Blocksize= " + c.Reported +
                                         std::to_string(bad.size()) + " Bytes in RecvMemory discarded.\r\n");
        EXPECT_EQ(memory.Length(), 0u);

        // The connection goes on with the next datablock.
        Fill(memory, Datablock("next"));
        // The same memory and log are used again, so a leftover byte from the discarded data would
        // shift this length field and fail the test.
        ReceivePrefixed(memory, log, c.Limit);
        EXPECT_EQ(log.TakePending(), BlockLine(8, "next"));
        EXPECT_EQ(memory.Length(), 0u);
    }
}

TEST(ReceiveFraming, TelnetLogsCompleteLinesThenTheWaitingCount)
{
    // Carriage returns vanish anywhere in a finished line but stay in the kept bytes and count
    // there, as "abc\r" with 4 shows. The search for a line feed has to go past zero bytes,
    // although the display stops at them. In the long cases 23 is the length of the text up to the
    // opening quote, so 49977 characters of the line fit into an entry of 50000.
    RunCases(Telnet, {
        {"two lines and a partial one", "one\r\ntwo\r\nthr", TelnetLine("one") + TelnetLine("two") + LinefeedWaitingLine(3),
         "thr"},
        {"carriage return inside the line", "a\rb\n", TelnetLine("ab") + LinefeedWaitingLine(0), ""},
        {"lone line feed", "\n", TelnetLine("") + LinefeedWaitingLine(0), ""},
        {"nothing", "", LinefeedWaitingLine(0), ""},
        {"no line feed yet", "abc\r", LinefeedWaitingLine(4), "abc\r"},
        {"empty lines", "a\r\r\n\r\n\n", TelnetLine("a") + TelnetLine("") + TelnetLine("") + LinefeedWaitingLine(0), ""},
        {"line feed behind a zero byte", "ab\0c\r\nde"s, TelnetLine("ab") + LinefeedWaitingLine(2), "de"},
        {"zero byte first", "\0x\n\0"s, TelnetLine("") + LinefeedWaitingLine(1), "\0"s},
        {"percent signs shown as they are", "%s %d %n\n", TelnetLine("%s %d %n") + LinefeedWaitingLine(0), ""},
        {"a line longer than an entry", std::string(60000, 'l') + "\nnext\n",
         "Received entire line: '" + std::string(50000 - 23, 'l') + "...<cut>\r\n" + TelnetLine("next") +
             LinefeedWaitingLine(0),
         ""},
        {"a carriage return past the cut", std::string(50000, 'm') + "\r\n",
         "Received entire line: '" + std::string(50000 - 23, 'm') + "...<cut>\r\n" + LinefeedWaitingLine(0), ""},
    });
}

// The limit applies to the unfinished rest only. A line of 20 bytes passes a limit of 16 once its
// line feed is there, while 17 bytes without one are discarded.
TEST(ReceiveFraming, TelnetDiscardsTooMuchWithoutLinefeed)
{
    struct LimitCase {
        const char* Name;
        std::string Input;
        std::string ExpectedLog;
        std::string ExpectedKept;
    };
    const uint32_t limit = 16;
    const std::vector<LimitCase> cases = {
        {"at the limit: kept", std::string(16, 'x'), LinefeedWaitingLine(16), std::string(16, 'x')},
        {"beyond the limit: discarded", std::string(17, 'x'),
         "17 Bytes in RecvMemory without linefeed (more than 16). RecvMemory discarded.\r\n", ""},
        {"complete lines first", "line\n" + std::string(20, 'y'),
         TelnetLine("line") + "20 Bytes in RecvMemory without linefeed (more than 16). RecvMemory discarded.\r\n", ""},
        {"a complete long line is shown", std::string(20, 'z') + "\n",
         TelnetLine(std::string(20, 'z')) + LinefeedWaitingLine(0), ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MemoryBuffer memory;
        LogQueue log;
        Fill(memory, c.Input);
        ReceiveTelnet(memory, log, limit);
        EXPECT_EQ(log.TakePending(), c.ExpectedLog);
        EXPECT_EQ(Contents(memory), c.ExpectedKept);
    }

    // The default limit, one byte beyond it.
    MemoryBuffer memory;
    LogQueue log;
    const std::string chunk(1 << 20, 'q');
    // 67108864 / 1048576 gives 64 appends, which fill the memory exactly to the limit.
    for (uint32_t i = 0; i < MaxMessageBytes / chunk.size(); ++i)
        Fill(memory, chunk);
    ReceiveTelnet(memory, log);
    EXPECT_EQ(log.TakePending(), LinefeedWaitingLine(MaxMessageBytes));
    // Exactly at the limit the bytes were kept, so this single byte is what makes the total too
    // large.
    Fill(memory, "q");
    ReceiveTelnet(memory, log);
    EXPECT_EQ(log.TakePending(),
              "67108865 Bytes in RecvMemory without linefeed (more than 67108864). RecvMemory discarded.\r\n");
    EXPECT_EQ(memory.Length(), 0u);
}

namespace {

// A random payload or line: printable text with some zero bytes, carriage returns and
// percent signs, never a line feed (so every log entry is one line).
std::string RandomText(std::mt19937& random, bool withCarriageReturns)
{
    // One text in eight may reach 2999 bytes, the others stay below 40, and both can be empty.
    // Even the longest is far below the log's cut at 50000, which the expected lines don't model.
    const uint32_t length = random() % 8 == 0 ? random() % 3000 : random() % 40;
    std::string text(length, ' ');
    for (char& c : text) {
        const uint32_t pick = random() % 64;
        // The last branch gives '!' to 'z', so it can't produce a line feed. When carriage returns
        // are not wanted, a pick of 2 falls through to it.
        c = pick == 0 ? '\0' : pick == 1 ? '%' : pick == 2 && withCarriageReturns ? '\r' : char('!' + random() % 90);
    }
    return text;
}

// Read sizes as the network gives them: single bytes, small and large pieces, and empty reads.
uint32_t RandomReadSize(std::mt19937& random)
{
    switch (random() % 4) {
    case 0: return 1 + random() % 4;
    case 1: return 1 + random() % 64;
    case 2: return 1 + random() % 4000;
    // An empty read calls the routine again on unchanged memory, which must not log a finished
    // block or line twice.
    default: return 0;
    }
}

}  // namespace

TEST(ReceiveFraming, PrefixedStreamCutAnywhereLogsEveryBlockOnce)
{
    // The seed is in the trace and std::mt19937 gives the same numbers everywhere, so a failing
    // stream can be repeated.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<std::string> payloads(random() % 20);
        std::string stream;
        // Offsets in the stream just behind each block: payloads of 5 and 6 bytes give 9 and 19.
        std::vector<size_t> blockEnds;
        for (std::string& payload : payloads) {
            payload = RandomText(random, false);  // the log drops carriage returns
            stream += Datablock(payload);
            blockEnds.push_back(stream.size());
        }
        const std::string tail = Datablock(RandomText(random, false));
        const size_t tailLength = random() % tail.size();  // never the whole block
        stream += tail.substr(0, tailLength);

        MemoryBuffer memory;
        LogQueue log;
        size_t fed = 0;
        size_t logged = 0;  // blocks logged so far
        while (fed < stream.size()) {
            const size_t take = std::min<size_t>(RandomReadSize(random), stream.size() - fed);
            memory.Append(stream.data() + fed, uint32_t(take));
            fed += take;
            ReceivePrefixed(memory, log);

            // The expected text is worked out from the number of bytes fed alone. With ends at 9
            // and 19, going from 5 to 21 bytes logs both blocks, sets consumed to 19 and leaves 2
            // bytes, too few for a waiting line.
            std::string expected;
            size_t consumed = logged == 0 ? 0 : blockEnds[logged - 1];
            while (logged < blockEnds.size() && blockEnds[logged] <= fed) {
                expected += BlockLine(uint32_t(payloads[logged].size() + 4), payloads[logged]);
                consumed = blockEnds[logged++];
            }
            const size_t kept = fed - consumed;
            if (kept >= 4) {
                // Behind the last full block comes the tail, whose length field announces its full
                // size, not the part that is sent.
                const uint32_t next = logged < payloads.size() ? uint32_t(payloads[logged].size() + 4) : uint32_t(tail.size());
                expected += BlockWaitingLine(uint32_t(kept), next);
            }
            ASSERT_EQ(log.TakePending(), expected) << "after " << fed << " bytes";
            ASSERT_EQ(Contents(memory), stream.substr(consumed, kept));
        }
        EXPECT_EQ(logged, payloads.size());
        EXPECT_EQ(Contents(memory), tail.substr(0, tailLength));
    }
}

TEST(ReceiveFraming, TelnetStreamCutAnywhereLogsEveryLineOnce)
{
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<std::string> lines(random() % 20);
        std::string stream;
        std::vector<size_t> lineEnds;
        for (std::string& line : lines) {
            line = RandomText(random, true);
            stream += line + "\n";
            lineEnds.push_back(stream.size());
        }
        const std::string tail = RandomText(random, true);
        stream += tail;

        MemoryBuffer memory;
        LogQueue log;
        size_t fed = 0;
        size_t logged = 0;
        // Forces one pass even for an empty stream, because ReceiveTelnet logs its waiting line
        // for an empty memory too.
        bool first = true;
        while (first || fed < stream.size()) {
            first = false;
            const size_t take = std::min<size_t>(RandomReadSize(random), stream.size() - fed);
            memory.Append(stream.data() + fed, uint32_t(take));
            fed += take;
            ReceiveTelnet(memory, log);

            std::string expected;
            size_t consumed = logged == 0 ? 0 : lineEnds[logged - 1];
            while (logged < lineEnds.size() && lineEnds[logged] <= fed) {
                // A zero byte hides the rest of the line, but consumed still moves past the whole
                // line and its line feed.
                std::string shown = UpToZero(lines[logged]);
                std::erase(shown, '\r');
                expected += TelnetLine(shown);
                consumed = lineEnds[logged++];
            }
            expected += LinefeedWaitingLine(uint32_t(fed - consumed));
            ASSERT_EQ(log.TakePending(), expected) << "after " << fed << " bytes";
            ASSERT_EQ(Contents(memory), stream.substr(consumed, fed - consumed));
        }
        EXPECT_EQ(logged, lines.size());
        EXPECT_EQ(Contents(memory), tail);
    }
}
