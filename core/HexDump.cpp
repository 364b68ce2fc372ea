#include "core/HexDump.h"

#include "core/LogSink.h"

#include <algorithm>

namespace {

constexpr size_t BytesPerLine = 16;
constexpr char Digits[] = "0123456789abcdef";

void AppendHex(std::string& text, uint8_t byte)
{
    text += Digits[byte >> 4];
    text += Digits[byte & 0x0F];
}

}  // namespace

std::string FormatHexDump(const uint8_t* data, size_t length, size_t limit)
{
    const size_t shown = std::min(length, limit);
    std::string dump;
    // 10 + 49 + 2 + 16 + 1 characters per full line and its LF.
    dump.reserve((shown + BytesPerLine - 1) / BytesPerLine * 78 + 48);
    for (size_t line = 0; line < shown; line += BytesPerLine) {
        if (line != 0)
            dump += '\n';
        const size_t count = std::min(BytesPerLine, shown - line);
        for (int shift = 28; shift >= 0; shift -= 4)
            dump += Digits[(line >> shift) & 0x0F];
        dump += "  ";
        for (size_t i = 0; i < BytesPerLine; ++i) {
            if (i < count)
                AppendHex(dump, data[line + i]);
            else
                dump += "  ";
            dump += ' ';
            if (i == 7)
                dump += ' ';
        }
        dump += " |";
        for (size_t i = 0; i < count; ++i) {
            const uint8_t byte = data[line + i];
            dump += byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
        }
        dump += '|';
    }
    if (length > shown) {
        if (!dump.empty())
            dump += '\n';
        dump += "... " + std::to_string(length - shown) + " more bytes not shown";
    }
    return dump;
}

void PrintHexDump(HexView view, LogSink& log, const uint8_t* data, size_t length)
{
    if (view == HexView::Off || length == 0)
        return;
    log.Print("%s", FormatHexDump(data, length).c_str());
}
