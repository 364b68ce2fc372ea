#include "core/HexText.h"

#include <cstdio>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

HexTextResult ParseHexText(std::string_view text)
{
    // Every character before the first bad one is ASCII, so its byte index gives its column.
    HexTextResult result;
    result.Bytes.reserve(text.size() / 2);
    int high = -1;      // the first digit of a byte, while its partner is awaited
    size_t highAt = 0;  // where that digit stands
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c)) {
            if (high >= 0)
                return {{}, highAt + 1};
            continue;
        }
        const int value = HexDigitValue(c);
        if (value < 0)
            return {{}, i + 1};
        if (high < 0) {
            high = value;
            highAt = i;
        } else {
            result.Bytes += char(high << 4 | value);
            high = -1;
        }
    }
    if (high >= 0)
        return {{}, highAt + 1};
    return result;
}

std::string HexTextErrorLine(std::string_view text, size_t badColumn)
{
    // The character itself, when it is a printable ASCII one, helps to find it.
    const char shown = badColumn >= 1 && badColumn <= text.size() ? text[badColumn - 1] : 0;
    const bool digit = HexDigitValue(shown) >= 0;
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
