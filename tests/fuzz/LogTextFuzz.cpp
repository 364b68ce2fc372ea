// libFuzzer target for the log text that leaves the program: the log file's lines
// (AppendStamped) and the terminal's text (AppendWithLineFeeds, then EscapeForTerminal, as
// the front end without a window writes it). Any bytes, whatever the queue would hold, are
// compared with a plain byte-by-byte reference whose UTF-8 check follows the table of
// well-formed byte sequences in the Unicode standard (3.9, table 3-7); and the output must
// hold no control character but tab and the line ends, no DEL, no C1 control and nothing
// that is not UTF-8, and in the file every line must begin with the stamp.
#include "core/TerminalText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// The length of the well-formed sequence at the front of text, 0 when none starts there.
size_t WellFormedLength(std::string_view text)
{
    struct Row {
        uint8_t LeadFrom, LeadTo, SecondFrom, SecondTo;
        size_t Length;
    };
    static constexpr Row Rows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    const auto at = [&text](size_t i) { return uint8_t(text[i]); };
    for (const Row& row : Rows) {
        if (at(0) < row.LeadFrom || at(0) > row.LeadTo)
            continue;
        if (text.size() < row.Length)
            return 0;
        if (row.Length > 1 && (at(1) < row.SecondFrom || at(1) > row.SecondTo))
            return 0;
        for (size_t i = 2; i < row.Length; ++i)
            if (at(i) < 0x80 || at(i) > 0xBF)
                return 0;
        return row.Length;
    }
    return 0;
}

// Is the character at the front of text (well formed, length bytes) one to escape?
bool IsControl(std::string_view text, size_t length)
{
    const uint8_t lead = uint8_t(text[0]);
    if (length == 1)
        return (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
    return lead == 0xC2 && uint8_t(text[1]) <= 0x9F;  // U+0080 to U+009F
}

std::string Escaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = WellFormedLength(text.substr(i));
        const size_t bytes = length == 0 ? 1 : length;
        if (length == 0 || IsControl(text.substr(i), length)) {
            for (size_t k = 0; k < bytes; ++k) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(uint8_t(text[i + k])));
                out += hex;
            }
        } else {
            out.append(text, i, bytes);
        }
        i += bytes;
    }
    return out;
}

// What the terminal gets: CR LF as LF, then escaped.
std::string TerminalReference(std::string_view entries)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!(entries[i] == '\r' && i + 1 < entries.size() && entries[i + 1] == '\n'))
            text += entries[i];
    return Escaped(text);
}

// What the file gets: each line (ended by LF, CR LF, or the end of the text) escaped
// behind the stamp, with LF.
std::string FileReference(std::string_view entries, std::string_view stamp)
{
    std::string out;
    for (size_t start = 0; start < entries.size();) {
        size_t end = entries.find('\n', start);
        const size_t next = end == std::string_view::npos ? entries.size() : end + 1;
        if (end == std::string_view::npos)
            end = entries.size();
        else if (end > start && entries[end - 1] == '\r')
            --end;
        out.append(stamp);
        out += Escaped(entries.substr(start, end - start));
        out += '\n';
        start = next;
    }
    return out;
}

// Nothing in text that a terminal could act on.
void CheckInert(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = WellFormedLength(text.substr(i));
        Check(length != 0, "only UTF-8 leaves");
        Check(!IsControl(text.substr(i), length), "no control character leaves");
        i += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view entries(reinterpret_cast<const char*>(data), size);

    std::string terminal = "kept";
    AppendWithLineFeeds(terminal, entries);
    Check(terminal.compare(0, 4, "kept") == 0, "what was there stays");
    terminal = EscapeForTerminal(std::string_view(terminal).substr(4));
    Check(terminal == TerminalReference(entries), "the terminal's text is the reference's");
    CheckInert(terminal);

    const std::string_view stamp = "2026-12-22T09:41:07.123 ";
    std::string file = "kept";
    AppendStamped(file, entries, stamp);
    Check(file.compare(0, 4, "kept") == 0, "what was there stays");
    file.erase(0, 4);
    Check(file == FileReference(entries, stamp), "the file's lines are the reference's");
    Check(file.empty() == entries.empty(), "a line for anything, nothing for nothing");
    for (size_t start = 0; start < file.size();) {
        const size_t end = file.find('\n', start);
        Check(end != std::string::npos, "every line ends with a line feed");
        Check(file.compare(start, stamp.size(), stamp) == 0, "every line begins with the stamp");
        CheckInert(std::string_view(file).substr(start + stamp.size(), end - start - stamp.size()));
        start = end + 1;
    }
    return 0;
}
