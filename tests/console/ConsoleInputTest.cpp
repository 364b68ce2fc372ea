#include "console/ConsoleInput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kind = ConsoleLine::Kind;

TEST(ConsoleInput, LinesAreTextsOrCommands)
{
    struct Case {
        const char* Line;
        Kind What;
        const char* Text;
        uint32_t Client;
    } const cases[] = {
        {"hello", Kind::Send, "hello", 0},
        {"", Kind::Send, "", 0},
        {" /quit", Kind::Send, " /quit", 0},
        {"a\\nb", Kind::Send, "a\\nb", 0},  // escapes are Send's, as typed
        {"//", Kind::Send, "/", 0},
        {"//quit", Kind::Send, "/quit", 0},
        {"///x", Kind::Send, "//x", 0},
        {"/quit", Kind::Quit, "", 0},
        {"/quit \r", Kind::Quit, "", 0},
        {"/close", Kind::Close, "", 0},
        {"/to all", Kind::ToAll, "", 0},
        {"/to 1D", Kind::ToClient, "", 0x1D},
        {"/to 1d", Kind::ToClient, "", 0x1D},
        {"/to FFFFFFFF", Kind::ToClient, "", 0xFFFFFFFF},
        {"/to 100000000", Kind::Unknown, "/to 100000000", 0},
        {"/to 000000001", Kind::ToClient, "", 1},  // the value counts, not the digits
        {"/to 0000000000000000FFFFFFFF", Kind::ToClient, "", 0xFFFFFFFF},
        {"/to 00000000", Kind::Unknown, "/to 00000000", 0},
        {"/to 1x", Kind::Unknown, "/to 1x", 0},
        {"/to 1 2", Kind::Unknown, "/to 1 2", 0},
        {"/to 0", Kind::Unknown, "/to 0", 0},
        {"/to -1", Kind::Unknown, "/to -1", 0},
        {"/to 0x1D", Kind::Unknown, "/to 0x1D", 0},
        {"/to", Kind::Unknown, "/to", 0},
        {"/to ", Kind::Unknown, "/to ", 0},
        {"/", Kind::Unknown, "/", 0},
        {"/QUIT", Kind::Unknown, "/QUIT", 0},
        {"/quitnow", Kind::Unknown, "/quitnow", 0},
    };
    for (const Case& c : cases) {
        const ConsoleLine parsed = ParseConsoleLine(c.Line);
        EXPECT_EQ(parsed.What, c.What) << c.Line;
        EXPECT_EQ(parsed.Text, c.Text) << c.Line;
        EXPECT_EQ(parsed.Client, c.Client) << c.Line;
    }
}

// What a splitter makes of input that arrives in the chunks given: its lines, "<long>" for
// each refused one, and "<end>" before what the end of input gives.
std::vector<std::string> Split(const std::vector<std::string>& chunks, size_t maxLine)
{
    ConsoleLineSplitter splitter(maxLine);
    std::vector<std::string> pieces;
    const auto take = [&](const ConsoleLineSplitter::Piece& piece) {
        if (piece.What == ConsoleLineSplitter::Piece::Kind::Line)
            pieces.emplace_back(piece.Line);
        else if (piece.What == ConsoleLineSplitter::Piece::Kind::Overlong)
            pieces.emplace_back("<long>");
        return piece.What != ConsoleLineSplitter::Piece::Kind::None;
    };
    for (const std::string& chunk : chunks) {
        splitter.Append(chunk);
        while (take(splitter.Next())) {
        }
    }
    pieces.emplace_back("<end>");
    take(splitter.Finish());
    return pieces;
}

TEST(ConsoleInput, LinesEndWithLfOrCrLfAndOverlongOnesAreRefusedWhole)
{
    using Lines = std::vector<std::string>;
    struct Case {
        Lines Chunks;
        size_t MaxLine;
        Lines Pieces;
    } const cases[] = {
        {{"a\nb\n"}, 80, {"a", "b", "<end>"}},
        {{"hello\r\n"}, 80, {"hello", "<end>"}},
        {{"\r\n\n"}, 80, {"", "", "<end>"}},
        {{"a\rb\n"}, 80, {"a\rb", "<end>"}},      // a CR inside the line is the line's
        {{"a\r\r\n"}, 80, {"a\r", "<end>"}},     // one CR belongs to the line end
        {{"a\\r\n"}, 80, {"a\\r", "<end>"}},    // a typed \r is Send's to replace
        {{"hel", "lo\r", "\nx\n"}, 80, {"hello", "x", "<end>"}},
        {{"last"}, 80, {"<end>", "last"}},
        {{"last\r"}, 80, {"<end>", "last\r"}},     // no line feed: no CR LF
        {{"x\n", "", "y"}, 80, {"x", "<end>", "y"}},
        {{"abcd\n"}, 4, {"abcd", "<end>"}},
        {{"abcd\r\n"}, 4, {"abcd", "<end>"}},
        {{"abcde\nok\n"}, 4, {"<long>", "ok", "<end>"}},
        {{"abcde\r\nok\n"}, 4, {"<long>", "ok", "<end>"}},
        {{"abcdefgh\nabcdefgh\nok"}, 4, {"<long>", "<long>", "<end>", "ok"}},
        {{"abc", "defgh", "ijk", "l\nok\n"}, 4, {"<long>", "ok", "<end>"}},  // refused once, as it comes
        {{"abc", "de"}, 4, {"<end>", "<long>"}},
        {{"abc", "defgh"}, 4, {"<long>", "<end>"}},
        {{"abcd\r", "\n"}, 4, {"abcd", "<end>"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& chunk : c.Chunks)
            shown += "[" + chunk + "]";
        EXPECT_EQ(Split(c.Chunks, c.MaxLine), c.Pieces) << shown;
    }
}

// A line is refused once however long it grows (256 MiB over a limit of 1 MiB, in reads of
// 64 KiB), and the line after it is whole.
TEST(ConsoleInput, AnOverlongLineIsDroppedAsItComes)
{
    ConsoleLineSplitter splitter(1 << 20);
    const std::string chunk(65536, 'x');
    int refusals = 0;
    for (int i = 0; i < 4096; ++i) {
        splitter.Append(chunk);
        for (auto piece = splitter.Next(); piece.What != ConsoleLineSplitter::Piece::Kind::None; piece = splitter.Next())
            refusals += piece.What == ConsoleLineSplitter::Piece::Kind::Overlong ? 1 : 100;
    }
    splitter.Append("\nafter\n");
    const ConsoleLineSplitter::Piece after = splitter.Next();
    EXPECT_EQ(refusals, 1);
    ASSERT_EQ(after.What, ConsoleLineSplitter::Piece::Kind::Line);
    EXPECT_EQ(after.Line, "after");
}
