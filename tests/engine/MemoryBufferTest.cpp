// MemoryBuffer and SocketIpList: growth, clamped removal, parallel arrays.
#include "engine/MemoryBuffer.h"
#include "engine/SocketIpList.h"
#include "tests/support/BufferText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Room is needed for Held + Appended bytes. With 8 held by capacity, 5 + 10 = 15 fits the doubled
// 16; 0 + 100 does not, so the capacity becomes exactly 100. Doubling 0 gives 0, so an empty block
// takes what is needed, 7.
TEST(MemoryBuffer, AppendGrowsByDoublingOrToWhatIsNeeded)
{
    struct Case {
        uint32_t Capacity, Held, Appended, ExpectedCapacity;
    } cases[] = {
        {8, 5, 10, 16},    // doubled is enough
        {8, 0, 100, 100},  // doubled is short: exactly what is needed
        {8, 3, 5, 8},      // fits: no growth
        {0, 0, 7, 7},      // an empty block grows too
    };
    for (const Case& c : cases) {
        MemoryBuffer buffer(c.Capacity);
        const std::string held(c.Held, 'h'), appended(c.Appended, 'a');
        buffer.Append(held.data(), c.Held);
        buffer.Append(appended.data(), c.Appended);
        EXPECT_EQ(buffer.Capacity(), c.ExpectedCapacity) << c.Capacity << "+" << c.Held << "+" << c.Appended;
        EXPECT_EQ(Contents(buffer), held + appended);
    }
}

TEST(MemoryBuffer, RemoveFrontMovesTheRestAndClampsToLength)
{
    // Ten bytes do not fit in 8, so this buffer has already grown before the first removal.
    MemoryBuffer buffer(8);
    buffer.Append("abcdefghij", 10);
    buffer.RemoveFront(3);
    EXPECT_EQ(Contents(buffer), "defghij");
    buffer.RemoveFront(0);
    EXPECT_EQ(Contents(buffer), "defghij");
    // Removing more than is held empties the buffer but keeps its memory, so the capacity read
    // here must still hold after both oversized removals.
    const uint32_t capacity = buffer.Capacity();
    buffer.RemoveFront(1000);
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_EQ(buffer.Capacity(), capacity);
    buffer.Append("xy", 2);
    buffer.RemoveFront(UINT32_MAX);
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_EQ(buffer.Capacity(), capacity);
}

TEST(SocketIpList, ElementsAreParallelAndOutOfRangeReadsZero)
{
    SocketIpList list(4, 4);
    // Sockets count from 1, so index 11 holds 12 and a zero can only come from reading out of
    // range.
    for (uint32_t i = 1; i <= 12; ++i)
        list.Add(i, 0x0100007F + i);
    ASSERT_EQ(list.Count(), 12u);
    EXPECT_EQ(list.SocketAt(11), 12u);
    EXPECT_EQ(list.IpAt(11), 0x0100007Fu + 12);
    EXPECT_EQ(list.SocketAt(12), 0u);
    EXPECT_EQ(list.IpAt(UINT32_MAX), 0u);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.IPs.Length(), 0u);
}

}  // namespace
