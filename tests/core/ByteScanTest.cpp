#include "core/ByteScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

namespace {

// The bytes the log's own scans look for: line breaks and the zero byte.
const auto Breaks = [](auto bytes) { return (bytes == '\n') | (bytes == '\r') | (bytes == '\0'); };

const char* Reference(const char* at, const char* end)
{
    return std::find_if(at, end, [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
}

}  // namespace

// Every length up to ten vectors, with no byte sought, one at each place, or two: the
// rounds of four vectors, the vector loop, the overlapping last sixteen and the short tail,
// with the target's lane mask and with the portable one that other targets build. Under
// ASan a read outside the text fails too.
TEST(ByteScan, FindsTheFirstSoughtByteAtEveryPlace)
{
    for (size_t length = 0; length <= 160; ++length) {
        for (size_t first = 0; first <= length; ++first) {
            for (size_t second : {first, first + 1, first + 15, first + 16, length}) {
                std::string text(length, 'x');
                if (first < length)
                    text[first] = "\n\r"[first % 2];
                if (second < length)
                    text[second] = '\0';
                // A block of its own size, so that the sanitizer sees a read past either end.
                const std::unique_ptr<char[]> block(new char[length]);
                std::copy(text.begin(), text.end(), block.get());
                const char* end = block.get() + length;
                for (size_t from = 0; from <= std::min<size_t>(length, 17); ++from) {
                    const char* at = block.get() + from;
                    const char* expected = Reference(at, end);
                    ASSERT_EQ(ByteScan::FindFirst(at, end, Breaks), expected)
                        << "length " << length << ", sought at " << first << " and " << second << ", from " << from;
                    ASSERT_EQ((ByteScan::FindFirst<decltype(Breaks), ByteScan::FirstLanePortable>(at, end, Breaks)),
                              expected)
                        << "portable, length " << length << ", sought at " << first << " and " << second << ", from "
                        << from;
                }
            }
        }
    }
}

TEST(ByteScan, PortableLaneMaskAgreesWithTheTargets)
{
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        ByteScan::Bytes found{};
        const unsigned lanes = round < 17 ? (round == 16 ? 0u : 1u << round) : unsigned(random());
        for (int lane = 0; lane < 16; ++lane)
            found[lane] = (lanes >> lane) & 1 ? -1 : 0;
        for (int seen = 0; seen <= 16; ++seen) {
            int expected = 16;
            for (int lane = seen; lane < 16 && expected == 16; ++lane)
                if ((lanes >> lane) & 1)
                    expected = lane;
            ASSERT_EQ(ByteScan::FirstLane(found, seen), expected) << "lanes " << lanes << ", seen " << seen;
            ASSERT_EQ(ByteScan::FirstLanePortable(found, seen), expected) << "lanes " << lanes << ", seen " << seen;
        }
    }
}
