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
                    ASSERT_EQ((ByteScan::FindFirst<decltype(Breaks), ByteScan::LaneMaskPortable>(at, end, Breaks)),
                              expected)
                        << "portable, length " << length << ", sought at " << first << " and " << second << ", from "
                        << from;
                }
            }
        }
    }
}

// A walk over lines as the Telnet routine makes it: each search starts past the last find,
// or further on, in texts of every length up to five blocks with finds sparse and dense,
// both lane masks. Under ASan a read outside the text fails too.
TEST(ByteScan, TheFinderFindsEachSoughtByteWalkingForward)
{
    std::mt19937 random(11);
    for (size_t length = 0; length <= 320; ++length) {
        for (const unsigned oneIn : {1u, 3u, 20u, 80u, 1000u}) {
            std::string text(length, 'x');
            for (char& c : text)
                if (random() % oneIn == 0)
                    c = "\n\r"[random() % 3];
            const std::unique_ptr<char[]> block(new char[length]);
            std::copy(text.begin(), text.end(), block.get());
            const char* const begin = block.get();
            const char* const end = begin + length;
            ByteScan::Finder<decltype(Breaks)> finder(begin, end, Breaks);
            ByteScan::Finder<decltype(Breaks), ByteScan::LaneMaskPortable> portable(begin, end, Breaks);
            for (const char* at = begin; at <= end;) {
                const char* expected = Reference(at, end);
                ASSERT_EQ(finder.Next(at), expected) << "length " << length << ", from " << (at - begin);
                ASSERT_EQ(portable.Next(at), expected) << "portable, length " << length << ", from " << (at - begin);
                if (expected == end)
                    break;
                // Mostly on past the find, as to the next line; now and then a jump, as past
                // a line that was searched to its end before.
                at = expected + 1 + (random() % 8 == 0 ? random() % 100 : 0);
                at = std::min(at, end);
            }
        }
    }
}

TEST(ByteScan, PortableLaneMaskAgreesWithTheTargets)
{
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        ByteScan::Bytes found{};
        const uint32_t lanes = round < 17 ? (round == 16 ? 0u : 1u << round) : uint32_t(random()) & 0xFFFFu;
        for (int lane = 0; lane < 16; ++lane)
            found[lane] = (lanes >> lane) & 1 ? -1 : 0;
        ASSERT_EQ(ByteScan::LaneMask(found), lanes) << "lanes " << lanes;
        ASSERT_EQ(ByteScan::LaneMaskPortable(found), lanes) << "lanes " << lanes;
    }
}
