// ConnectionTable: capacity, swap-with-last removal together with the handle, the state
// adjustment, the downward walk of RemoveClosed and the identities that outlive a handle.
// Entries hold real sockets.
#include "engine/ConnectionTable.h"
#include "engine/platform/SocketEventRecord.h"
#include "tests/support/BufferText.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Adds an entry with a fresh socket and event object; returns the socket.
SocketHandle AddSocket(ConnectionTable& table)
{
    SocketHandle socket = 0;
    EXPECT_EQ(Platform::OpenTcpSocket(socket), 0u);
    SocketEvent* event = nullptr;
    Platform::CreateSocketEvent(event);
    ConnectionEntry* entry = table.Add(socket, event);
    EXPECT_NE(entry, nullptr);
    // A successful Add hands the socket and the event to the table. When it returns null they
    // still belong to the caller and are closed here, or they would leak.
    if (entry == nullptr) {
        Platform::CloseSocket(socket);
        Platform::CloseSocketEvent(event);
    }
    return socket;
}

TEST(ConnectionTable, HoldsAtMost63Entries)
{
    ConnectionTable table;
    for (int i = 0; i < 63; ++i)
        AddSocket(table);
    ASSERT_EQ(table.Count, 63u);
    // Handles is shifted by one against Entries: the handle of entry i is Handles[i + 1]. The last
    // of 63 entries, index 62, therefore has its handle at 63.
    WaitHandle lastHandle = table.Handles[63];

    // Neither the number nor this local object belongs to the table. That works only because a
    // full table must refuse them without keeping or closing either.
    SocketEvent extra;
    EXPECT_EQ(table.Add(12345, &extra), nullptr);
    EXPECT_EQ(table.Count, 63u);
    EXPECT_EQ(table.Handles[63], lastHandle);
}

TEST(ConnectionTable, RemoveMovesTheLastEntryAndItsHandleIntoTheHole)
{
    ConnectionTable table;
    std::vector<SocketHandle> sockets;
    for (int i = 0; i < 3; ++i)
        sockets.push_back(AddSocket(table));
    WaitHandle lastHandle = table.Handles[3];
    // A value set on the last entry alone, to show that the whole entry moves and not just its
    // socket.
    table.Entries[2].PeerIp = 0x0700000A;

    // The entries {s0, s1, s2} become {s2, s1}. The handle of s2 moves along from Handles[3] to
    // Handles[1]; if it stayed, entry 0 would be paired with the wrong handle.
    EXPECT_TRUE(table.Remove(0));
    EXPECT_EQ(table.Count, 2u);
    EXPECT_EQ(table.Entries[0].Socket, sockets[2]);
    EXPECT_EQ(table.Entries[0].PeerIp, 0x0700000Au);
    EXPECT_EQ(table.Handles[1], lastHandle);
    EXPECT_EQ(table.Entries[1].Socket, sockets[1]);
    EXPECT_EQ(table.Find(sockets[0]), -1);
    EXPECT_EQ(table.Find(sockets[2]), 0);

    // With two entries left the valid indexes are 0 and 1, so 2 is the first one past the end and
    // must change nothing.
    EXPECT_FALSE(table.Remove(2));
    EXPECT_EQ(table.Count, 2u);
}

TEST(ConnectionTable, RemovalAdjustsTheState)
{
    struct Case {
        uint32_t StateBefore;
        int Entries;
        uint32_t RemoveIndex;
        uint32_t StateAfter;
    } cases[] = {
        {StateServer | StateConnected, 2, 1, StateServer},                   // the last client leaves
        {StateServer | StateConnected, 3, 2, StateServer | StateConnected},  // another client remains
        {StateServer, 1, 0, 0},                                              // the listener goes
        {StateClient | StateConnected, 1, 0, 0},                             // the only connection goes
    };
    for (const Case& c : cases) {
        ConnectionTable table;
        for (int i = 0; i < c.Entries; ++i)
            AddSocket(table);
        // The role is the state without its connected bit: StateServer | StateConnected gives
        // StateServer. It is set first, and the connected bit is then added through MarkConnected.
        const uint32_t role = c.StateBefore & ~StateConnected;
        table.SetRole(role);
        if (c.StateBefore & StateConnected)
            table.MarkConnected(role);
        // In a server's table entry 0 stands for the listener and the clients follow. Two entries
        // are thus one client, and removing index 1 drops StateConnected but keeps StateServer,
        // while three entries still leave a client.
        table.Remove(c.RemoveIndex);
        EXPECT_EQ(table.State(), c.StateAfter) << "state " << c.StateBefore << ", " << c.Entries << " entries";
    }
}

TEST(ConnectionTable, RemoveClosedExaminesEveryEntry)
{
    ConnectionTable table;
    std::vector<SocketHandle> sockets;
    for (int i = 0; i < 5; ++i)
        sockets.push_back(AddSocket(table));
    // The last entry is closed as well, which is the hard case. Walking down removes 4 first and
    // then fills hole 1 with entry 3, already examined. Walking up would move the closed entry 4
    // into slot 1 and could step past it.
    table.Entries[1].Closed = true;
    table.Entries[4].Closed = true;

    table.RemoveClosed();
    ASSERT_EQ(table.Count, 3u);
    // Looked up by socket, not by index, because filling the holes changes the order: the table
    // now holds s0, s3, s2.
    for (const SocketHandle kept : {sockets[0], sockets[2], sockets[3]})
        EXPECT_GE(table.Find(kept), 0);
    for (uint32_t i = 0; i < table.Count; ++i)
        EXPECT_FALSE(table.Entries[i].Closed);
}

TEST(ConnectionTable, AnIdentityIsNeverGivenAgainThoughTheHandleIs)
{
    ConnectionTable table;
    const SocketHandle first = AddSocket(table);
    const SocketHandle second = AddSocket(table);
    const uint64_t firstIdentity = table.Entries[0].Identity;
    const uint64_t secondIdentity = table.Entries[1].Identity;
    EXPECT_NE(firstIdentity, 0u);
    EXPECT_NE(firstIdentity, secondIdentity);

    ASSERT_TRUE(table.Remove(0));
    EXPECT_EQ(table.Entries[0].Socket, second);
    EXPECT_EQ(table.Entries[0].Identity, secondIdentity) << "the moved entry keeps its identity";
    EXPECT_EQ(table.Entries[1].Identity, 0u) << "the emptied slot names none";

    // The system gives the lowest free descriptor: the one just closed.
    ASSERT_EQ(AddSocket(table), first);
    // The new entry goes into slot 1, which the removal emptied. It has the old descriptor number
    // but must have a third identity.
    const uint64_t reused = table.Entries[1].Identity;
    EXPECT_NE(reused, firstIdentity);
    EXPECT_NE(reused, secondIdentity);

    // Emptying the table must not reset the source of identities, or the next entry could get the
    // same one as a connection long gone.
    table.RemoveAll();
    AddSocket(table);
    EXPECT_NE(table.Entries[0].Identity, firstIdentity) << "emptying the table starts no count again";
    EXPECT_NE(table.Entries[0].Identity, secondIdentity);
    EXPECT_NE(table.Entries[0].Identity, reused);
}

TEST(ConnectionTable, RemovedReceiveMemoryLivesUntilFreeRetired)
{
    ConnectionTable table;
    AddSocket(table);
    table.Entries[0].RecvMemory = std::make_unique<MemoryBuffer>(16);
    table.Entries[0].RecvMemory->Append("still here", 10);
    // A plain pointer that owns nothing: the buffer belongs to the entry, and after RemoveAll the
    // table keeps it alive, so that a caller still holding the pointer from a report can read it.
    MemoryBuffer* memory = table.Entries[0].RecvMemory.get();

    table.RemoveAll();
    EXPECT_EQ(Contents(*memory), "still here");
    // This ends the buffer's life, so `memory` must not be used after it.
    table.FreeRetired();  // ASan reports any later use
}

}  // namespace
