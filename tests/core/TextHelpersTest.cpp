/*
 * Checks the helpers that turn IP addresses, error codes and raw bytes into text. Each test calls
 * one helper directly and shares no state with the others. Addresses and bytes are compared
 * exactly, while for explained error codes only the name in front is fixed, since the wording
 * behind it may vary.
 */
#include "core/TextHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copying the bytes keeps their order in memory on any host, which a value built with shifts would
// not.
uint32_t AddressOfBytes(unsigned char a, unsigned char b, unsigned char c, unsigned char d)
{
    const unsigned char bytes[4] = {a, b, c, d};
    uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

TEST(TextHelpersTest, FormatIpWritesTheBytesInMemoryOrder)
{
    EXPECT_EQ(FormatIp(AddressOfBytes(192, 168, 1, 20)), "192.168.1.20");
    EXPECT_EQ(FormatIp(AddressOfBytes(127, 0, 0, 1)), "127.0.0.1");
    EXPECT_EQ(FormatIp(0), "0.0.0.0");
    EXPECT_EQ(FormatIp(0xFFFFFFFFu), "255.255.255.255");
}

TEST(TextHelpersTest, FormatErrorNamesTheCodeAndExplainsIt)
{
    struct Case {
        uint32_t Code;
        const char* Prefix;
    };
    // First and last names of the table, system codes under their Winsock names, and
    // codes beside the table that still have an explanation.
    const Case cases[] = {
        {6, "WSA_INVALID_HANDLE: "},       {87, "WSA_INVALID_PARAMETER: "},
        {997, "WSA_IO_PENDING: "},          {10035, "WSAEWOULDBLOCK: "},
        {10054, "WSAECONNRESET: "},         {10061, "WSAECONNREFUSED: "},
        {10093, "WSANOTINITIALISED: "},     {10107, "WSASYSCALLFAILURE: "},
        {10112, "WSAEREFUSED: "},           {11001, "WSAHOST_NOT_FOUND: "},
        {11004, "WSANO_DATA: "},            {258, "Code 258: "},
        {1460, "Code 1460: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Code);
        const std::string text = FormatError(c.Code);
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        ASSERT_EQ(text.rfind(c.Prefix, 0), 0u) << text;
        EXPECT_GT(text.size(), std::strlen(c.Prefix));
        EXPECT_EQ(text.find("Windows has no explanation"), std::string::npos) << text;
    }
    EXPECT_EQ(FormatError(10061).find('\n'), std::string::npos);
    EXPECT_EQ(FormatError(1460).find('\n'), std::string::npos);
}

TEST(TextHelpersTest, FormatErrorWithoutExplanationUsesTheFallbackSentence)
{
    EXPECT_EQ(FormatError(4294967295u), "Code 4294967295: Windows has no explanation for this error");
    // This code lies between named ones, so a lookup must match exactly.
    EXPECT_EQ(FormatError(10000), "Code 10000: Windows has no explanation for this error");
    EXPECT_EQ(FormatError(0), "Code 0: Windows has no explanation for this error");
}

TEST(TextHelpersTest, FormatErrorNeverEndsInWhiteSpace)
{
    for (uint32_t code = 0; code < 12000; ++code) {
        const std::string text = FormatError(code);
        // Must come first, because back() is undefined on an empty string.
        ASSERT_FALSE(text.empty());
        // strchr also finds the terminator of its list, so a text ending in a zero byte fails too.
        ASSERT_EQ(std::strchr(" \t\r\n\v\f", text.back()), nullptr) << code << ": " << text;
    }
}

TEST(TextHelpersTest, BytesToStringKeepsEveryByte)
{
    // A null pointer is accepted together with length 0.
    EXPECT_EQ(BytesToString(nullptr, 0), "");
    EXPECT_EQ(BytesToString("abc", 0), "");

    const char bytes[5] = {'A', 'B', '\0', 'C', '\n'};
    const std::string text = BytesToString(bytes, sizeof bytes);
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text, std::string(bytes, 5));
    // The C view stops at the zero byte, although the string holds all five.
    EXPECT_STREQ(text.c_str(), "AB");
    EXPECT_EQ(text.c_str()[5], '\0');
}

}  // namespace
