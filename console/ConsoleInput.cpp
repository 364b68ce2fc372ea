/*
 * Sorts one input line into a text to send or a command and keeps nothing between calls. A "/"
 * line that fits no command comes back as Unknown with the whole line in Text.
 */
#include "console/ConsoleInput.h"

#include <charconv>

namespace {

std::string_view WithoutTrailingBlanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

ConsoleLine ParseConsoleLine(std::string_view line)
{
    ConsoleLine parsed;
    // An empty line is a text too, and a text keeps its trailing blanks.
    if (line.empty() || line.front() != '/') {
        parsed.Text = std::string(line);
        return parsed;
    }
    if (line.size() >= 2 && line[1] == '/') {
        parsed.Text = std::string(line.substr(1));
        return parsed;
    }
    const std::string_view command = WithoutTrailingBlanks(line);
    if (command == "/quit") {
        parsed.What = ConsoleLine::Kind::Quit;
    } else if (command == "/close") {
        parsed.What = ConsoleLine::Kind::Close;
    } else if (command == "/to all") {
        parsed.What = ConsoleLine::Kind::ToAll;
    } else if (command.substr(0, 4) == "/to " && command.size() > 4 && command.size() <= 12) {
        // At most eight digits get here, so the value fits 32 bits. "/to 1F" gives client 31; "/to
        // 1G" stops at the G and is Unknown, as is "/to 0".
        const std::string_view id = command.substr(4);
        const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), parsed.Client, 16);
        parsed.What = error == std::errc() && end == id.data() + id.size() && parsed.Client != 0
                          ? ConsoleLine::Kind::ToClient
                          : ConsoleLine::Kind::Unknown;
    } else {
        parsed.What = ConsoleLine::Kind::Unknown;
    }
    if (parsed.What == ConsoleLine::Kind::Unknown)
        parsed.Text = std::string(line);
    return parsed;
}
