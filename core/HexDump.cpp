#include "core/HexDump.h"

#include "core/LogEntries.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t BytesPerLine = 16;
// The offset, two blanks, 16 bytes of three characters with one more blank after the
// eighth, a blank: the bar in front of the text stands here.
constexpr size_t TextBar = 8 + 2 + 3 * BytesPerLine + 1 + 1;
// A full line: up to its bar, the 16 characters and the closing bar.
constexpr size_t LineLength = TextBar + 2 + BytesPerLine;

// Writes the line of count (1 to 16) bytes at offset to out; its length.
size_t WriteLine(char* out, size_t offset, const uint8_t* bytes, size_t count)
{
    std::memset(out, ' ', TextBar);
    for (int digit = 0; digit < 8; ++digit)
        out[digit] = HexDigits[(offset >> (28 - 4 * digit)) & 0x0F];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        char* const hex = out + 10 + 3 * i + (i >= 8 ? 1 : 0);
        hex[0] = HexDigits[byte >> 4];
        hex[1] = HexDigits[byte & 0x0F];
        out[TextBar + 1 + i] = byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
    }
    out[TextBar] = '|';
    out[TextBar + 1 + count] = '|';
    return TextBar + 2 + count;
}

// Calls line with each line of the dump in turn, without its line end.
template <typename Line>
void ForEachLine(const uint8_t* data, size_t length, size_t limit, Line line)
{
    const size_t shown = std::min(length, limit);
    char text[LineLength];
    for (size_t offset = 0; offset < shown; offset += BytesPerLine)
        line(std::string_view(text, WriteLine(text, offset, data + offset, std::min(BytesPerLine, shown - offset))));
    if (length > shown)
        line("... " + std::to_string(length - shown) + " more bytes not shown");
}

}  // namespace

std::string FormatHexDump(const uint8_t* data, size_t length, size_t limit)
{
    std::string dump;
    dump.reserve((std::min(length, limit) + BytesPerLine - 1) / BytesPerLine * (LineLength + 1) + 48);
    ForEachLine(data, length, limit, [&dump](std::string_view line) {
        if (!dump.empty())
            dump += '\n';
        dump += line;
    });
    return dump;
}

void AppendHexDump(LogEntries& entries, const uint8_t* data, size_t length)
{
    // The entry that Print("%s", FormatHexDump(...)) gives, line by line into the batch:
    // the dump's lines hold no line break and no zero byte.
    if (length == 0)
        return;
    bool first = true;
    ForEachLine(data, length, HexDumpLimit, [&entries, &first](std::string_view line) {
        if (!first)
            entries.Literal("\n");
        first = false;
        entries.Plain(line);
    });
    entries.End();
}

void PrintHexDump(HexView view, LogSink& log, const uint8_t* data, size_t length)
{
    LogEntries entry(log);
    PrintHexDump(view, entry, data, length);
    entry.MoveTo(log);
}
