// A connection's receive memory after a big message: once the caller has emptied it, it
// goes back to its first size; while anything is left in it, nothing is lost.
#include "engine/TcpSocket.h"
#include "tests/support/BufferText.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <string>

using namespace TestPeers;

namespace {

// Processes until the connection's receive memory holds all `size` bytes sent; the memory,
// or nullptr when they did not come.
MemoryBuffer* ReceiveWhole(ServerWithClient& server, size_t size)
{
    MemoryBuffer* memory = nullptr;
    const bool whole = ProcessUntil(server.Engine, [&](const Report& r) {
        if (r.RecvMemory != nullptr)
            memory = r.RecvMemory;
        return memory != nullptr && memory->Length() == size;
    });
    return whole ? memory : nullptr;
}

TEST(ReceiveMemory, ABigMessageEmptiedByTheCallerGivesTheMemoryBackAndTheConnectionStays)
{
    struct Case {
        const char* Name;
        size_t Bytes;
        bool Shrinks;
    };
    const Case cases[] = {
        {"3 MiB", 3u << 20, true},
        {"just past the large size", LargeRecvMemory + 1, true},
        {"within the large size", LargeRecvMemory / 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ServerWithClient server(300);
        ASSERT_NE(server.Accepted, 0u);
        std::string sent(c.Bytes, '\0');
        for (size_t i = 0; i < sent.size(); ++i)
            sent[i] = char(i * 7 + i / 65521);
        ASSERT_TRUE(SendAll(server.Client.Get(), sent));

        // Left in the memory until the whole message is there, as a framing routine does.
        MemoryBuffer* memory = ReceiveWhole(server, sent.size());
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(Contents(*memory) == sent);
        const uint32_t grown = memory->Capacity();
        memory->RemoveFront(UINT32_MAX);

        Process(server.Engine);  // nothing to report; the call starts by shrinking
        EXPECT_EQ(memory->Capacity(), c.Shrinks ? RecvScratchSize : grown);
        EXPECT_EQ(server.Engine.GetSocketCount(), 2u);

        // The connection goes on with the smaller memory.
        ASSERT_TRUE(SendAll(server.Client.Get(), "after"));
        Report next;
        ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
            next = r;
            return r.RecvMemory != nullptr;
        }));
        EXPECT_EQ(next.RecvMemory, memory);
        EXPECT_EQ(Contents(*memory), "after");
    }
}

TEST(ReceiveMemory, MemoryWithBytesLeftKeepsThemAndItsSize)
{
    ServerWithClient server(300);
    ASSERT_NE(server.Accepted, 0u);
    const std::string sent(2u << 20, 'k');
    ASSERT_TRUE(SendAll(server.Client.Get(), sent));
    MemoryBuffer* memory = ReceiveWhole(server, sent.size());
    ASSERT_NE(memory, nullptr);
    memory->RemoveFront(uint32_t(sent.size() - 3));
    const uint32_t grown = memory->Capacity();
    Process(server.Engine);
    EXPECT_EQ(memory->Capacity(), grown);
    EXPECT_EQ(Contents(*memory), "kkk");
}

}  // namespace
