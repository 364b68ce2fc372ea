#include "core/TerminalText.h"

#include "core/ByteScan.h"
#include "core/HexDump.h"

#include <cstdint>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 character at the front of text, 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t CharacterLength(std::string_view text, uint32_t& codePoint)
{
    const auto byte = [&text](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(0);
    size_t length;
    uint32_t lowest;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void AppendHexEscapes(std::string& out, std::string_view bytes)
{
    for (const char c : bytes) {
        const uint8_t b = uint8_t(c);
        const char escape[4] = {'\\', 'x', HexDigits[b >> 4], HexDigits[b & 0x0F]};
        out.append(escape, sizeof escape);
    }
}

// Appends text escaped as EscapeForTerminal says. What needs no escape goes in by runs, so
// that text in any language costs about one copy.
void AppendEscaped(std::string& out, std::string_view text)
{
    size_t kept = 0;  // text from kept to i goes in as it is
    size_t i = 0;
    const auto escape = [&](size_t length) {
        out.append(text, kept, i - kept);
        AppendHexEscapes(out, text.substr(i, length));
        i += length;
        kept = i;
    };
    while (i < text.size()) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)
                escape(1);
            else
                ++i;
            continue;
        }
        uint32_t codePoint = 0;
        const size_t length = CharacterLength(text.substr(i), codePoint);
        if (length == 0)
            escape(1);
        else if (codePoint <= 0x9F)
            escape(length);  // a C1 control
        else
            i += length;
    }
    out.append(text, kept, text.size() - kept);
}

// The first byte from at on that a line may not hold as it is, or end; the line's end (CR,
// LF) is such a byte too. Bytes from 0x80 on are negative and so below the space.
const char* FindNotPlain(const char* at, const char* const end)
{
    return ByteScan::FindFirst(at, end, [](auto bytes) {
        return ((bytes < ' ') & (bytes != '\t')) | (bytes == 0x7F);
    });
}

}  // namespace

std::string EscapeForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

void AppendWithLineFeeds(std::string& out, std::string_view entries)
{
    out.reserve(out.size() + entries.size());
    size_t start = 0;
    for (size_t cr; (cr = entries.find("\r\n", start)) != std::string_view::npos; start = cr + 1)
        out.append(entries, start, cr - start);
    out.append(entries, start);
}

void AppendStamped(std::string& out, std::string_view entries, std::string_view stamp)
{
    out.reserve(out.size() + entries.size() + entries.size() / 8 + stamp.size());
    const char* at = entries.data();
    const char* const end = entries.data() + entries.size();
    while (at < end) {
        out += stamp;
        // Most lines need no escape: one pass finds their end and copies them as they are.
        const char* stop = FindNotPlain(at, end);
        if (stop == end || *stop == '\n' || (*stop == '\r' && stop + 1 < end && stop[1] == '\n')) {
            out.append(at, size_t(stop - at));
        } else {
            const char* lineFeed = static_cast<const char*>(std::memchr(stop, '\n', size_t(end - stop)));
            stop = lineFeed != nullptr ? lineFeed : end;
            if (stop < end && stop[-1] == '\r')
                --stop;  // CR LF is the queue's line end
            AppendEscaped(out, std::string_view(at, size_t(stop - at)));
        }
        out += '\n';
        at = stop == end ? end : stop + (*stop == '\r' ? 2 : 1);
    }
}
