// The hex dump: its lines against a table written by hand and against hexdump -C itself,
// its cap, and the receive routines with the hex view on.
#include "core/HexDump.h"

#include "core/LogQueue.h"
#include "core/ReceiveFraming.h"
#include "engine/MemoryBuffer.h"
#include "tests/support/BufferText.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

using namespace std::string_literals;

namespace {

// Takes the length from the string, so zero bytes inside it are dumped too. A test passes a limit
// only to try a cap other than the usual one.
std::string Dump(const std::string& bytes, size_t limit = HexDumpLimit)
{
    return FormatHexDump(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), limit);
}

std::string AllByteValues()
{
    std::string bytes;
    // The counter is an int because an eight-bit one would wrap before 256 and the loop would not
    // end.
    for (int value = 0; value < 256; ++value)
        bytes += char(value);
    return bytes;
}

// What `hexdump -v -C` prints for bytes, without its last line (the end offset).
std::string HexdumpTool(const std::string& bytes)
{
    // Declared before the tool, so that the folder outlives the process that reads from it.
    const TempDirectory folder("HexDumpTest");
    const std::string file = folder.Path + "/bytes";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // tool opens the file.
    std::ofstream(file, std::ios::binary) << bytes;
    ChildProcess tool;
    // The words returned here equal no dump, so a missing or hanging tool fails the comparison and
    // shows why.
    if (!tool.Start("hexdump", {"-v", "-C", file}) || !tool.WaitForFinished(std::chrono::seconds(30)))
        return "hexdump did not run";
    std::string output = tool.ReadOutput();
    output.pop_back();                         // the end offset's line break
    // For "A" the tool prints the dump line and then 00000001. With the last line break gone,
    // everything behind the one before it is the offset. If there is none, rfind gives npos, npos
    // + 1 is 0, and the string becomes empty.
    output.erase(output.rfind('\n') + 1);      // the end offset
    if (!output.empty())
        output.pop_back();                     // the dump has no final line break
    return output;
}

}  // namespace

TEST(HexDump, LinesAreThoseOfHexdumpC)
{
    const struct {
        std::string Bytes;
        std::string Dump;
    } cases[] = {
        {"", ""},
        {"A", "00000000  41                                                |A|"},
        {"Hello\0\r\xff\x80\x9f\n"s, "00000000  48 65 6c 6c 6f 00 0d ff  80 9f 0a                 |Hello......|"},
        {"0123456789abcde", "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65     |0123456789abcde|"},
        {"0123456789abcdef", "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|"},
        {"0123456789abcdef\x7f",
         "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66  |0123456789abcdef|\n"
         "00000010  7f                                                |.|"},
        {" ~\x1f\x7f\xa0\t", "00000000  20 7e 1f 7f a0 09                                 | ~....|"},
        // Equal lines stay lines of their own: no '*' as hexdump makes without -v.
        {std::string(32, 'x'),
         "00000000  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n"
         "00000010  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.Dump);
        EXPECT_EQ(Dump(each.Bytes), each.Dump);
        // hexdump prints nothing for an empty file, not even an offset, while HexdumpTool needs at
        // least one line to cut.
        if (!each.Bytes.empty()) {
            EXPECT_EQ(HexdumpTool(each.Bytes), each.Dump);
        }
    }
    const std::string all = Dump(AllByteValues());
    EXPECT_EQ(all, HexdumpTool(AllByteValues()));
    // Pins by hand the line where the printable characters end: 7e is still shown as itself, 7f is
    // a dot.
    EXPECT_EQ(all.substr(all.find("00000070")),
              "00000070  70 71 72 73 74 75 76 77  78 79 7a 7b 7c 7d 7e 7f  |pqrstuvwxyz{|}~.|\n"s +
                  all.substr(all.find("00000080")));
    // Ends at the bar: the last line has no line break behind it.
    EXPECT_TRUE(all.ends_with("000000f0  f0 f1 f2 f3 f4 f5 f6 f7  f8 f9 fa fb fc fd fe ff  |................|"));
}

TEST(HexDump, ABlockOverTheCapShowsItsFirstBytesAndCountsTheRest)
{
    const struct {
        size_t Length;
        size_t Lines;
        std::string Last;
    } cases[] = {
        {HexDumpLimit, 256, "00000ff0  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|"},
        {HexDumpLimit + 1, 257, "... 1 more bytes not shown"},
        {12345 + HexDumpLimit, 257, "... 12345 more bytes not shown"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.Length);
        const std::string dump = Dump(std::string(each.Length, 'x'));
        // One more than the line breaks, as the last line has none.
        EXPECT_EQ(size_t(std::count(dump.begin(), dump.end(), '\n')) + 1, each.Lines);
        EXPECT_EQ(dump.substr(dump.rfind('\n') + 1), each.Last);
        // Without a notice find gives npos and substr the whole dump. With one, what stands before
        // it must be the full dump of the cap and the line break that separates the two.
        EXPECT_EQ(dump.substr(0, dump.find("... ")), Dump(std::string(HexDumpLimit, 'x')).append(
                                                         each.Length > HexDumpLimit ? "\n" : ""));
    }
    // With nothing shown, the notice stands alone, without a line break in front.
    EXPECT_EQ(Dump("abc", 0), "... 3 more bytes not shown");
    // The longest dump fits into one log entry.
    EXPECT_LT(Dump(std::string(10 * HexDumpLimit, '\xff')).size(), LogQueue::EntryLimit);
}

// Each entry about bytes that leave the receive memory is followed by their raw bytes;
// with the view off the routines log what they always have.
TEST(HexDump, ReceiveRoutinesDumpTheBytesTheyRemove)
{
    const struct {
        const char* Name;
        // Lambdas that capture nothing convert to this pointer, which gives routines with
        // different parameters one signature; each lambda fills in its own limits.
        void (*Receive)(MemoryBuffer&, LogSink&, HexView);
        // In the Prefixed row the first length, 6, covers itself and two bytes, so that block is
        // complete. The next claims 9 bytes but only 5 are there, so it stays in memory.
        std::string Input;
        std::string Entry;  // the entry about the bytes removed
        std::string Dump;   // behind it with the view on
        // What is logged behind the dump about bytes that stay in memory. They are not dumped,
        // since they have not been removed yet.
        std::string Rest;
    } cases[] = {
        {"Normal", [](MemoryBuffer& m, LogSink& l, HexView v) { ReceiveNormal(m, l, v); }, "a\0\r\n"s,
         "Received: 'a'\r\n", "00000000  61 00 0d 0a                                       |a...|\r\n", ""},
        {"Prefixed", [](MemoryBuffer& m, LogSink& l, HexView v) { ReceivePrefixed(m, l, MaxMessageBytes, v); },
         "\x06\0\0\0\xff\n\x09\0\0\0z"s, "Received entire datablock (6 Bytes): '\xff\r\n'\r\n",
         "00000000  06 00 00 00 ff 0a                                 |......|\r\n",
         "5 Bytes in RecvMemory (Blocksize= 9 Byte) Waiting for more data...\r\n"},
        {"Prefixed discarded", [](MemoryBuffer& m, LogSink& l, HexView v) { ReceivePrefixed(m, l, MaxMessageBytes, v); },
         "\x02\0\0\0z"s, "Invalid Blocksize= 2 Byte (less than 4). 5 Bytes in RecvMemory discarded.\r\n",
         "00000000  02 00 00 00 7a                                    |....z|\r\n", ""},
        {"Telnet", [](MemoryBuffer& m, LogSink& l, HexView v) { ReceiveTelnet(m, l, MaxMessageBytes, 0, v); },
         "a\r\rb\nc"s, "Received entire line: 'ab'\r\n", "00000000  61 0d 0d 62 0a                                    |a..b.|\r\n",
         "1 Bytes in RecvMemory. Waiting for linefeed...\r\n"},
        {"Telnet discarded", [](MemoryBuffer& m, LogSink& l, HexView v) { ReceiveTelnet(m, l, 2, 0, v); }, "xyz"s,
         "3 Bytes in RecvMemory without linefeed (more than 2). RecvMemory discarded.\r\n",
         "00000000  78 79 7a                                          |xyz|\r\n", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.Name);
        for (const HexView view : {HexView::Off, HexView::On}) {
            // Fresh for each view, because the routine takes bytes out of the memory and the
            // second round needs the same input.
            MemoryBuffer memory;
            Fill(memory, each.Input);
            LogQueue log;
            each.Receive(memory, log, view);
            // The dump shows the raw bytes where the entry has changed them: the Telnet entry
            // reads 'ab', while its dump still has both 0d and the 0a. Its line ends are CR LF
            // because the log writes each line feed so.
            EXPECT_EQ(log.TakePending(), each.Entry + (view == HexView::On ? each.Dump : "") + each.Rest);
        }
    }
}
