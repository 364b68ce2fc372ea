#include "core/HexDump.h"

#include "core/LogEntries.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t BytesPerLine = 16;
constexpr char Digits[] = "0123456789abcdef";
// The offset, two blanks, 16 bytes of three characters with one more blank after the
// eighth, a blank: the bar in front of the text stands here.
constexpr size_t TextBar = 8 + 2 + 3 * BytesPerLine + 1 + 1;

// Writes the line of count (1 to 16) bytes at offset to out; its length.
size_t WriteLine(char* out, size_t offset, const uint8_t* bytes, size_t count)
{
    std::memset(out, ' ', TextBar);
    for (int digit = 0; digit < 8; ++digit)
        out[digit] = Digits[(offset >> (28 - 4 * digit)) & 0x0F];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        char* const hex = out + 10 + 3 * i + (i >= 8 ? 1 : 0);
        hex[0] = Digits[byte >> 4];
        hex[1] = Digits[byte & 0x0F];
        out[TextBar + 1 + i] = byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
    }
    out[TextBar] = '|';
    out[TextBar + 1 + count] = '|';
    return TextBar + 2 + count;
}

}  // namespace

std::string FormatHexDump(const uint8_t* data, size_t length, size_t limit)
{
    const size_t shown = std::min(length, limit);
    // Every line as long as a full one, with its LF; cut to what was written.
    std::string dump((shown + BytesPerLine - 1) / BytesPerLine * (TextBar + 2 + BytesPerLine + 1), '\0');
    size_t used = 0;
    for (size_t line = 0; line < shown; line += BytesPerLine) {
        if (line != 0)
            dump[used++] = '\n';
        used += WriteLine(dump.data() + used, line, data + line, std::min(BytesPerLine, shown - line));
    }
    dump.resize(used);
    if (length > shown) {
        if (!dump.empty())
            dump += '\n';
        dump += "... " + std::to_string(length - shown) + " more bytes not shown";
    }
    return dump;
}

void PrintHexDump(HexView view, LogEntries& entries, const uint8_t* data, size_t length)
{
    // The entry that Print("%s", dump) gives, without the format call: the dump holds no
    // zero byte.
    if (view == HexView::On && length != 0)
        entries.Literal(FormatHexDump(data, length)).End();
}

void PrintHexDump(HexView view, LogSink& log, const uint8_t* data, size_t length)
{
    LogEntries entry;
    PrintHexDump(view, entry, data, length);
    entry.MoveTo(log);
}
