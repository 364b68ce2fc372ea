/*
 * Runs ParseConsoleLine over a table of typed lines and compares the kind, the text and the client
 * number of each result. A line without a slash in front is text exactly as typed, and a doubled
 * slash stands for a single one. A refused line comes back whole as the text, with client 0, so
 * that the caller can quote it.
 */
#include "console/ConsoleInput.h"

#include <gtest/gtest.h>

using Kind = ConsoleLine::Kind;

TEST(ConsoleInput, LinesAreTextsOrCommands)
{
    struct Case {
        const char* Line;
        Kind What;
        const char* Text;
        // 0 where the line picks no client. The digits are hexadecimal: 1D is 29, and 100000000
        // needs 33 bits, so it is refused.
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
