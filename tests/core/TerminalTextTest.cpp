#include "core/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

TEST(TerminalText, ControlsAndBytesThatAreNotUtf8AreEscaped)
{
    struct Case {
        std::string Text;
        std::string Expected;
    } const cases[] = {
        {"plain text 123 ~", "plain text 123 ~"},
        {"tab\tand\nline feed", "tab\tand\nline feed"},
        {"\x1b[31mred\x1b]0;title\x07", "\\x1b[31mred\\x1b]0;title\\x07"},
        {"back\bspace\x7f", "back\\x08space\\x7f"},
        {"cr\r", "cr\\x0d"},
        {std::string("zero\0byte", 9), "zero\\x00byte"},
        {"\x01\x1f", "\\x01\\x1f"},
        {"\xc2\x80 \xc2\x9b \xc2\x9f", "\\xc2\\x80 \\xc2\\x9b \\xc2\\x9f"},  // the C1 controls
        {"\xc2\xa0\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xa0\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x9b" "31m", "\\x9b31m"},                       // a C1 control as a bare byte
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\x80", "\\xc0\\x80"},                       // an overlong zero
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},              // an overlong slash
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // beyond U+10FFFF
        {"cut \xe2\x82", "cut \\xe2\\x82"},               // a character cut short at the end
        {"\xe2\x82x", "\\xe2\\x82x"},                     // ... or by a byte that does not continue it
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeForTerminal(c.Text), c.Expected) << c.Expected;
}
