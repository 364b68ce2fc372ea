/*
 * Tables of inputs pin down how typed hex text becomes bytes, how bytes are shown as printable
 * text, and how a repeat count is read. A failed parse hands its column to HexTextErrorLine
 * together with the same text, so the two must count columns alike. Each row runs under a trace of
 * its input, which tells a failing row from the others.
 */
#include "core/HexText.h"
#include "core/SendRepeat.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace std::string_literals;

TEST(HexTextTest, GoodFormsGiveTheirBytes)
{
    struct Case {
        const char* Text;
        // A std::string, since an expected zero byte would end a C string; the s suffix keeps it
        // in the literal.
        std::string Bytes;
    };
    const Case cases[] = {
        {"48 65 6c 6c 6f", "Hello"},
        {"48656c6c6f", "Hello"},
        {"4865 6C6c\t6F", "Hello"},
        {"  00 ff  ", "\x00\xff"s},
        {"0a0D5c", "\n\r\\"},
        {"", ""},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const HexTextResult result = ParseHexText(c.Text);
        EXPECT_TRUE(result.Good());
        EXPECT_EQ(result.Bytes, c.Bytes);
    }
}

TEST(HexTextTest, ABadTextNamesTheColumnOfItsFirstBadDigit)
{
    struct Case {
        const char* Text;
        // Counted from 1, blanks included: in "48 6 5c" the lone 6 is column 4. A blank cannot
        // split a pair, so "4 8" already fails at column 1.
        size_t Column;
        const char* Line;
    };
    const Case cases[] = {
        {"486", 3, "Error: Hex text: the digit '6' at column 3 has no partner; nothing was sent."},
        {"48 6 5c", 4, "Error: Hex text: the digit '6' at column 4 has no partner; nothing was sent."},
        {"4 8", 1, "Error: Hex text: the digit '4' at column 1 has no partner; nothing was sent."},
        {"48 zz", 4, "Error: Hex text: 'z' at column 4 is no hex digit; nothing was sent."},
        {"0x41", 2, "Error: Hex text: 'x' at column 2 is no hex digit; nothing was sent."},
        {"41,42", 3, "Error: Hex text: ',' at column 3 is no hex digit; nothing was sent."},
        // A character of several UTF-8 bytes is one column.
        {"41 \xc3\xa4", 4, "Error: Hex text: the character at column 4 is no hex digit; nothing was sent."},
        {"41\x1b[2J", 3, "Error: Hex text: the character at column 3 is no hex digit; nothing was sent."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const HexTextResult result = ParseHexText(c.Text);
        EXPECT_FALSE(result.Good());
        EXPECT_EQ(result.BadColumn, c.Column);
        // Good pairs before the bad digit are dropped too: "48 zz" yields no bytes, not 0x48.
        EXPECT_TRUE(result.Bytes.empty());
        EXPECT_EQ(HexTextErrorLine(c.Text, result.BadColumn), c.Line);
    }
}

TEST(HexTextTest, ShownBytesArePrintableAndCut)
{
    EXPECT_EQ(ShownBytes("Hello", 50), "Hello");
    // The backslash itself is doubled, so a shown \n always means a line feed.
    EXPECT_EQ(ShownBytes("a\nb\rc\\d"s, 50), "a\\nb\\rc\\\\d");
    EXPECT_EQ(ShownBytes("\x00\x1b\x7f\xff%s"s, 50), "\\x00\\x1B\\x7F\\xFF%s");
    EXPECT_EQ(ShownBytes(std::string(51, 'x'), 50), std::string(50, 'x') + "...<cut>");
    // Exactly at the limit nothing is cut, so no marker follows.
    EXPECT_EQ(ShownBytes(std::string(50, 'x'), 50), std::string(50, 'x'));
}

TEST(HexTextTest, RepeatNumbersAreWholeDecimalNumbers)
{
    constexpr uint64_t Largest = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(ParseRepeatNumber("10"), 10u);
    EXPECT_EQ(ParseRepeatNumber(" 7\t"), 7u);
    EXPECT_EQ(ParseRepeatNumber("0"), 0u);
    EXPECT_EQ(ParseRepeatNumber("1000000000"), 1000000000u);
    // A number too large for 64 bits is clamped to the largest value, not refused.
    EXPECT_EQ(ParseRepeatNumber("99999999999999999999999"), Largest);
    // Refusal is an empty optional, which keeps it apart from a valid 0.
    for (const char* bad : {"", " ", "-1", "+1", "1.5", "1e3", "0x10", "ten"})
        EXPECT_FALSE(ParseRepeatNumber(bad).has_value()) << bad;
}

}  // namespace
