/*
 * Base64 is checked in both directions against known pairs and against malformed text, and time
 * texts on both sides of the 1970 epoch.
 */
#include "core/JsonFields.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonFieldsTest, Base64BothWaysOnTheStandardsVectors)
{
    // The bytes 00 FF FE split into the six-bit values 0, 15, 63 and 62, hence "AP/+".
    const struct {
        std::string Bytes, Text;
    } cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},  // every bit of the alphabet's ends
    };
    for (const auto& c : cases) {
        std::string text = "x";  // appended, not replaced
        JsonFields::AppendBase64(text, c.Bytes.data(), c.Bytes.size());
        EXPECT_EQ(text, "x" + c.Text);
        // Decoding, unlike appending, replaces what the string held.
        std::string bytes = "left over";
        EXPECT_TRUE(JsonFields::DecodeBase64(c.Text, bytes)) << c.Text;
        EXPECT_EQ(bytes, c.Bytes);
    }
}

TEST(JsonFieldsTest, Base64RefusesWhatIsNoBase64)
{
    std::string bytes;
    // Missing padding, padding before the end and white space are all refused.
    for (const char* text : {"Zg", "Zg=", "Z===", "Zg=a", "Zm9v!A==", "Zg==Zg==", "Zm 9v", "Zm9\n"})
        EXPECT_FALSE(JsonFields::DecodeBase64(text, bytes)) << text;
}

TEST(JsonFieldsTest, TimeIsUtcWithMicroseconds)
{
    using namespace std::chrono;
    const system_clock::time_point time{seconds(1798401303) + microseconds(4567)};
    EXPECT_EQ(JsonFields::TimeText(time), "2026-12-27T19:55:03.004567Z");
    // One microsecond before the epoch must round down to the previous second; truncating toward
    // zero would leave a negative fraction.
    EXPECT_EQ(JsonFields::TimeText(system_clock::time_point{microseconds(-1)}), "1969-12-31T23:59:59.999999Z");
}

}  // namespace
