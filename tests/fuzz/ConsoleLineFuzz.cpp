// libFuzzer target for a line of standard input without a window: any bytes, read in any
// chunks, are cut into the lines a plain reference cut gives (LF or CR LF ends a line; a
// line over the limit is refused whole), and each line means what a plain reference reading
// of the commands says (kind, text, client ID; for /repeat the kind alone).
#include "console/ConsoleInput.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Fuzz::Check;

constexpr const char* Refused = "\x01<refused>";

// The lines of input, each without its line end, Refused for one over maxLine.
std::vector<std::string> ReferenceLines(const std::string& input, size_t maxLine)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = input.find('\n', start);
        const bool last = end == std::string::npos;
        std::string line = input.substr(start, last ? std::string::npos : end - start);
        if (last && line.empty())
            break;
        if (!last && !line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line.size() > maxLine ? Refused : line);
        if (last)
            break;
        start = end + 1;
    }
    return lines;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint32_t HexValue(char c)
{
    return c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
}

ConsoleLine ReferenceParse(const std::string& line)
{
    ConsoleLine expected;
    if (line.empty() || line[0] != '/') {
        expected.Text = line;
        return expected;
    }
    if (line.size() > 1 && line[1] == '/') {
        expected.Text = line.substr(1);
        return expected;
    }
    std::string command = line;
    while (!command.empty() && (command.back() == ' ' || command.back() == '\t' || command.back() == '\r'))
        command.pop_back();
    expected.What = ConsoleLine::Kind::Unknown;
    // A client's handle: hex digits whose value fits in 32 bits and is not 0.
    const auto client = [&expected](std::string digits, ConsoleLine::Kind kind) {
        bool hex = true;
        for (char c : digits)
            hex = hex && IsHexDigit(c);
        digits.erase(0, digits.find_first_not_of('0'));
        if (hex && !digits.empty() && digits.size() <= 8) {
            uint32_t value = 0;
            for (char c : digits)
                value = value * 16 + HexValue(c);
            expected.What = kind;
            expected.Client = value;
        }
    };
    if (command == "/quit") {
        expected.What = ConsoleLine::Kind::Quit;
    } else if (command == "/close") {
        expected.What = ConsoleLine::Kind::Close;
    } else if (command == "/stats") {
        expected.What = ConsoleLine::Kind::Stats;
    } else if (command.rfind("/close ", 0) == 0 && command.size() > 7) {
        client(command.substr(7), ConsoleLine::Kind::CloseClient);
    } else if (command == "/hex" || command.rfind("/hex ", 0) == 0 || command.rfind("/hex\t", 0) == 0) {
        expected.What = ConsoleLine::Kind::SendHex;
        expected.Text = command.size() > 5 ? command.substr(5) : std::string();
        return expected;
    } else if (command == "/repeat stop") {
        expected.What = ConsoleLine::Kind::RepeatStop;
    } else if (command.rfind("/repeat ", 0) == 0) {
        // Two words after it: a count (or "every") and a period; whether they are numbers
        // is Repeat's to judge.
        size_t words = 0;
        bool inWord = false;
        for (const char c : command.substr(8)) {
            const bool blank = c == ' ' || c == '\t';
            if (!blank && !inWord)
                ++words;
            inWord = !blank;
        }
        if (words == 2)
            expected.What = ConsoleLine::Kind::Repeat;
    } else if (command == "/to all") {
        expected.What = ConsoleLine::Kind::ToAll;
    } else if (command.rfind("/to ", 0) == 0 && command.size() > 4) {
        client(command.substr(4), ConsoleLine::Kind::ToClient);
    }
    if (expected.What == ConsoleLine::Kind::Unknown)
        expected.Text = line;
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const size_t maxLine = provider.ConsumeIntegralInRange<size_t>(0, 64);
    const size_t chunkSeed = provider.ConsumeIntegral<uint32_t>();
    const std::string input = provider.ConsumeRemainingBytesAsString();

    // The chunks a read might give: sizes from the seed, 1 to 16 bytes.
    ConsoleLineSplitter splitter(maxLine);
    std::vector<std::string> lines;
    const auto take = [&](const ConsoleLineSplitter::Piece& piece) {
        if (piece.What == ConsoleLineSplitter::Piece::Kind::Line)
            lines.emplace_back(piece.Line);
        else if (piece.What == ConsoleLineSplitter::Piece::Kind::Overlong)
            lines.emplace_back(Refused);
        return piece.What != ConsoleLineSplitter::Piece::Kind::None;
    };
    size_t seed = chunkSeed;
    for (size_t at = 0; at < input.size();) {
        const size_t length = std::min(input.size() - at, 1 + seed % 16);
        seed = seed * 1103515245 + 12345;
        splitter.Append(std::string_view(input).substr(at, length));
        at += length;
        while (take(splitter.Next())) {
        }
    }
    take(splitter.Finish());
    Check(splitter.Next().What == ConsoleLineSplitter::Piece::Kind::None, "nothing after the end");
    Check(lines == ReferenceLines(input, maxLine), "lines as the reference cuts them");

    for (const std::string& line : lines) {
        if (line == Refused)
            continue;
        const ConsoleLine parsed = ParseConsoleLine(line);
        const ConsoleLine expected = ReferenceParse(line);
        Check(parsed.What == expected.What, "kind");
        Check(parsed.Text == expected.Text, "text");
        Check(parsed.Client == expected.Client, "client");
    }
    return 0;
}
