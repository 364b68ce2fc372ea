#include "console/ConsoleInput.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// A buffer this big is given back once its lines are taken, so that one long line does
// not keep its memory.
constexpr size_t LargeBuffer = size_t(1) << 20;

std::string_view WithoutTrailingBlanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// "N T" or "every T", blanks between; false for any other number of words.
bool ParseRepeat(std::string_view words, RepeatRequest& again)
{
    std::string_view parts[2];
    size_t count = 0;
    while (!words.empty()) {
        const size_t start = words.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        words.remove_prefix(start);
        const size_t end = std::min(words.find_first_of(" \t"), words.size());
        if (count == 2)
            return false;
        parts[count++] = words.substr(0, end);
        words.remove_prefix(end);
    }
    if (count != 2)
        return false;
    constexpr uint64_t NoNumber = std::numeric_limits<uint64_t>::max();
    if (parts[0] != "every")
        again.Times = ParseRepeatNumber(parts[0]).value_or(NoNumber);
    again.EveryMs = ParseRepeatNumber(parts[1]).value_or(NoNumber);
    return true;
}

// A client's handle in hexadecimal, as the log shows it; 0 for anything else. Any number
// of digits: from_chars refuses a value beyond 32 bits.
uint32_t ParseClientId(std::string_view id)
{
    uint32_t client = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), client, 16);
    return error == std::errc() && end == id.data() + id.size() ? client : 0;
}

}  // namespace

ConsoleLine ParseConsoleLine(std::string_view line)
{
    ConsoleLine parsed;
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
    } else if (command == "/stats") {
        parsed.What = ConsoleLine::Kind::Stats;
    } else if (command == "/hex" || command.substr(0, 5) == "/hex " || command.substr(0, 5) == "/hex\t") {
        parsed.What = ConsoleLine::Kind::SendHex;
        parsed.Text = std::string(command.substr(std::min<size_t>(5, command.size())));
        return parsed;
    } else if (command == "/repeat stop") {
        parsed.What = ConsoleLine::Kind::RepeatStop;
    } else if (command.substr(0, 8) == "/repeat ") {
        parsed.What = ParseRepeat(command.substr(8), parsed.Again) ? ConsoleLine::Kind::Repeat : ConsoleLine::Kind::Unknown;
    } else if (command == "/to all") {
        parsed.What = ConsoleLine::Kind::ToAll;
    } else if (command.substr(0, 4) == "/to " && command.size() > 4) {
        parsed.Client = ParseClientId(command.substr(4));
        parsed.What = parsed.Client != 0 ? ConsoleLine::Kind::ToClient : ConsoleLine::Kind::Unknown;
    } else if (command.substr(0, 7) == "/close " && command.size() > 7) {
        parsed.Client = ParseClientId(command.substr(7));
        parsed.What = parsed.Client != 0 ? ConsoleLine::Kind::CloseClient : ConsoleLine::Kind::Unknown;
    } else {
        parsed.What = ConsoleLine::Kind::Unknown;
    }
    if (parsed.What == ConsoleLine::Kind::Unknown)
        parsed.Text = std::string(line);
    return parsed;
}

void ConsoleLineSplitter::Append(std::string_view bytes)
{
    if (Skipping) {
        const size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            return;
        Skipping = false;
        bytes.remove_prefix(end + 1);
    }
    Compact();
    // Past its first MiB a line may be as long as allowed: its room is reserved at once, so
    // that growing it copies no more than that MiB and leaves no trail of smaller buffers.
    const size_t needed = Buffer.size() + bytes.size();
    if (needed > Buffer.capacity() && needed > LargeBuffer)
        Buffer.reserve(std::max(needed, MaxLine + 1 + bytes.size()));
    Buffer.append(bytes);
}

ConsoleLineSplitter::Piece ConsoleLineSplitter::Next()
{
    const size_t end = Buffer.find('\n', Scanned);
    if (end == std::string::npos) {
        Scanned = Buffer.size();
        // One byte more may be the CR of a CR LF.
        if (Buffer.size() - Start <= MaxLine + 1)
            return {};
        Drop();
        Skipping = true;
        return {Piece::Kind::Overlong, {}};
    }
    std::string_view line(Buffer.data() + Start, end - Start);
    Start = Scanned = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() > MaxLine)
        return {Piece::Kind::Overlong, {}};
    return {Piece::Kind::Line, line};
}

ConsoleLineSplitter::Piece ConsoleLineSplitter::Finish()
{
    if (Skipping) {
        Skipping = false;  // its refusal has been given
        return {};
    }
    if (Start == Buffer.size())
        return {};
    const std::string_view line(Buffer.data() + Start, Buffer.size() - Start);
    Start = Scanned = Buffer.size();
    if (line.size() > MaxLine)
        return {Piece::Kind::Overlong, {}};
    return {Piece::Kind::Line, line};
}

void ConsoleLineSplitter::Compact()
{
    if (Start == 0)
        return;
    if (Buffer.capacity() > LargeBuffer && Buffer.size() - Start < LargeBuffer / 2)
        Buffer = Buffer.substr(Start);
    else
        Buffer.erase(0, Start);
    Scanned -= Start;
    Start = 0;
}

void ConsoleLineSplitter::Drop()
{
    std::string().swap(Buffer);
    Start = Scanned = 0;
}
