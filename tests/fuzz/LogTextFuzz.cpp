// libFuzzer target for the log text that leaves the program: the log file's lines
// (AppendStamped) and the terminal's text (AppendWithLineFeeds, then EscapeForTerminal, as
// the front end without a window writes it). Any bytes, whatever the queue would hold, are
// compared with a plain byte-by-byte reference whose UTF-8 check follows the table of
// well-formed byte sequences in the Unicode standard (3.9, table 3-7); and the output must
// hold no control character but tab and the line ends, no DEL, no C1 control and nothing
// that is not UTF-8, and in the file every line must begin with the stamp.
#include "core/TerminalText.h"

#include "tests/fuzz/PlainTerminalText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace PlainText;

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
