// libFuzzer target for the hex dump: any bytes and any limit give lines in the layout of
// `hexdump -C` that read back as exactly the bytes shown, then the count of the rest; the
// log entry of a dump is that text with CR LF line ends.
#include "core/HexDump.h"

#include "core/LogEntries.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Fuzz::Check;

// Upper-case digits give -1 on purpose of the layout, which has lower-case hex only.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of the two lower-case hex digits at text[at], or -1.
int ByteAt(const std::string& text, size_t at)
{
    // Reads two characters without a bounds check, so the caller checks the line's length first.
    // The -1 for a bad digit equals no byte value, so the comparison fails.
    const int high = HexValue(text[at]), low = HexValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const size_t limit = input.ConsumeBool() ? HexDumpLimit : input.ConsumeIntegralInRange<size_t>(0, 100);
    const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
    const std::string dump = FormatHexDump(bytes.data(), bytes.size(), limit);

    const size_t shown = bytes.size() < limit ? bytes.size() : limit;
    std::vector<std::string> lines;
    // The dump has no line feed after its last line. With <=, a trailing one would add an empty
    // line here and fail the line count; an empty dump gives no line at all.
    for (size_t start = 0; start <= dump.size() && !dump.empty();) {
        const size_t end = dump.find('\n', start);
        lines.push_back(dump.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Rounds up: 17 shown bytes take two lines, and a limit of 0 leaves only the count line.
    const size_t dumpLines = (shown + 15) / 16;
    const bool counted = bytes.size() > shown;
    Check(lines.size() == dumpLines + (counted ? 1 : 0), "one line per 16 bytes, and the count");
    Check(bytes.empty() == dump.empty(), "nothing for no bytes");
    for (size_t i = 0; i < dumpLines; ++i) {
        const std::string& line = lines[i];
        const size_t count = shown - i * 16 < 16 ? shown - i * 16 : 16;
        // Offset 8, two blanks, 49 for sixteen "xx " groups and the middle gap, a blank and the
        // opening bar, the text, the closing bar: 78 for a full line. The fixed columns read below
        // rely on this check.
        Check(line.size() == 8 + 2 + 49 + 2 + count + 1, "the line's length");
        char offset[16];
        std::snprintf(offset, sizeof offset, "%08zx  ", i * 16);
        Check(line.compare(0, 10, offset) == 0, "the offset");
        for (size_t k = 0; k < 16; ++k) {
            // The gap after the eighth byte shifts the second half by one: byte 7 starts at column
            // 31, byte 8 at 35.
            const size_t at = 10 + 3 * k + (k >= 8 ? 1 : 0);
            if (k < count)
                Check(ByteAt(line, at) == bytes[i * 16 + k], "the byte in hex");
            else
                Check(line.compare(at, 2, "  ") == 0, "blanks for bytes past the end");
            Check(line[at + 2] == ' ', "a blank after each byte");
        }
        // Column 58 is the blank after the sixteenth byte, so the bar is at 60 and the text starts
        // at 61.
        Check(line.compare(58, 3, "  |") == 0 && line.back() == '|', "the text between bars");
        for (size_t k = 0; k < count; ++k) {
            const uint8_t byte = bytes[i * 16 + k];
            Check(line[61 + k] == (byte >= 0x20 && byte <= 0x7E ? char(byte) : '.'), "the byte as text");
        }
    }
    if (counted)
        Check(lines.back() == "... " + std::to_string(bytes.size() - shown) + " more bytes not shown", "the count");
    // PrintHexDump is given no limit, so its entry is compared only when the dump above used
    // HexDumpLimit.
    if (limit == HexDumpLimit) {
        LogEntries entry;
        PrintHexDump(HexView::On, entry, bytes.data(), bytes.size());
        std::string expected;
        for (const std::string& line : lines)
            expected += line + "\r\n";
        Check(entry.Built() == expected, "the entry is the dump with CR LF");
        Check(entry.Lines() == lines.size(), "the entry's lines counted");
    }
    return 0;
}
