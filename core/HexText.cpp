#include "core/HexText.h"

#include <cstdio>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The column of the character that holds byte index `at`: UTF-8 continuation bytes add none.
size_t ColumnOf(std::string_view text, size_t at)
{
    size_t column = 0;
    for (size_t i = 0; i <= at && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++column;
    return column;
}

}  // namespace

HexTextResult ParseHexText(std::string_view text)
{
    HexTextResult result;
    result.Bytes.reserve(text.size() / 2);
    int high = -1;      // the first digit of a byte, while its partner is awaited
    size_t highAt = 0;  // where that digit stands
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c)) {
            if (high >= 0)
                return {{}, ColumnOf(text, highAt)};
            continue;
        }
        const int value = HexValue(c);
        if (value < 0)
            return {{}, ColumnOf(text, i)};
        if (high < 0) {
            high = value;
            highAt = i;
        } else {
            result.Bytes += char(high << 4 | value);
            high = -1;
        }
    }
    if (high >= 0)
        return {{}, ColumnOf(text, highAt)};
    return result;
}

std::string HexTextErrorLine(std::string_view text, size_t badColumn)
{
    // The character itself, when it is a printable ASCII one, helps to find it.
    size_t column = 0;
    char shown = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++column;
        if (column == badColumn) {
            shown = c;
            break;
        }
    }
    const bool digit = HexValue(shown) >= 0;
    const bool printable = shown > ' ' && shown < 0x7F;
    char line[160];
    if (digit)
        std::snprintf(line, sizeof line, "Error: Hex text: the digit '%c' at column %zu has no partner; nothing was sent.",
                      shown, badColumn);
    else if (printable)
        std::snprintf(line, sizeof line, "Error: Hex text: '%c' at column %zu is no hex digit; nothing was sent.", shown,
                      badColumn);
    else
        std::snprintf(line, sizeof line, "Error: Hex text: the character at column %zu is no hex digit; nothing was sent.",
                      badColumn);
    return line;
}

std::string ShownBytes(std::string_view bytes, size_t maxBytes)
{
    std::string shown;
    const size_t count = bytes.size() < maxBytes ? bytes.size() : maxBytes;
    shown.reserve(count + 8);
    for (size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += char(byte);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        }
    }
    if (count < bytes.size())
        shown += "...<cut>";
    return shown;
}
