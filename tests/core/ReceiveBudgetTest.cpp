// The total bound on unfinished messages, and what it knows about bytes already searched.
#include "core/ReceiveBudget.h"

#include "core/LogQueue.h"
#include "engine/MemoryBuffer.h"
#include "tests/support/BufferText.h"

#include <gtest/gtest.h>

#include <string>

// What another mode left may hold a line feed: Telnet must search it after a mode change.
TEST(ReceiveBudget, OnlyBytesLeftByTelnetCountAsSearched)
{
    ReceiveBudget budget(1000);
    LogQueue log;
    MemoryBuffer memory(64);
    Fill(memory, "ab\ncd");
    budget.Settle(7, memory, log, false);
    EXPECT_EQ(budget.Held(7), 5u);
    EXPECT_EQ(budget.SearchedForLineFeed(7), 0u);
    budget.Settle(7, memory, log, true);
    EXPECT_EQ(budget.SearchedForLineFeed(7), 5u);
    EXPECT_EQ(budget.Total(), 5u);
    EXPECT_EQ(log.TakePending(), "");
}

// Past the total the connection's unfinished data is discarded and reported; others stay.
TEST(ReceiveBudget, TheConnectionThatWouldExceedTheTotalIsDiscarded)
{
    ReceiveBudget budget(10);
    LogQueue log;
    MemoryBuffer first(64), second(64);
    Fill(first, "123456");
    budget.Settle(1, first, log, true);
    Fill(second, "abcdef");
    EXPECT_TRUE(budget.WouldExceed(2, second.Length()));
    budget.Settle(2, second, log, true);
    EXPECT_EQ(second.Length(), 0u);
    EXPECT_EQ(budget.Held(2), 0u);
    EXPECT_EQ(budget.Total(), 6u);
    EXPECT_NE(log.TakePending().find("6 Bytes in RecvMemory discarded"), std::string::npos);
    budget.Forget(1);
    EXPECT_EQ(budget.Total(), 0u);
}
