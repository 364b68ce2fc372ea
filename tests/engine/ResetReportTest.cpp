// How a connection's end is reported: every byte the peer sent first, then one close with
// the error the connection ended with; the entry stays, closed, until the next call.
#include "engine/TcpSocket.h"
#include "tests/support/BufferText.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace TestPeers;

namespace {

TEST(ResetReport, EveryByteComesFirstThenOneCloseWithTheErrorAndTheEntryStaysClosed)
{
    struct Case {
        const char* Name;
        size_t Bytes;          // sent before the end
        bool Reset;            // a reset, or an orderly close
        bool FirstWriteTaken;  // the accepted socket's first write event was reported already
        uint32_t CloseError;
    };
    const Case cases[] = {
        {"reset, nothing waiting", 0, true, true, WSAECONNRESET},
        {"reset, nothing waiting, first write still due", 0, true, false, WSAECONNRESET},
        {"reset, 5 bytes waiting", 5, true, true, WSAECONNRESET},
        {"reset, 5 bytes waiting, first write still due", 5, true, false, WSAECONNRESET},
        {"reset, 64 KiB waiting after the first read", RecvScratchSize + 5000, true, true, WSAECONNRESET},
        {"orderly close, 5 bytes waiting", 5, false, true, 0},
        {"orderly close, nothing waiting", 0, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ServerWithClient server(300);
        ASSERT_NE(server.Accepted, 0u);
        if (c.FirstWriteTaken) {
            ASSERT_TRUE(ProcessUntil(server.Engine, [](const Report& r) { return (r.Events & FD_WRITE) != 0; }));
        }
        std::string sent(c.Bytes, '\0');
        for (size_t i = 0; i < sent.size(); ++i)
            sent[i] = char(i % 251);
        ASSERT_TRUE(SendAll(server.Client.Get(), sent));
        ASSERT_TRUE(WaitUntilDelivered(server.Client.Get()));
        if (c.Reset)
            Reset(server.Client);
        else
            server.Client.Reset();

        std::string received;
        Report closing;
        ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
            if (r.RecvMemory != nullptr) {
                received += Contents(*r.RecvMemory);
                r.RecvMemory->RemoveFront(UINT32_MAX);
            }
            if ((r.Events & FD_CLOSE) == 0) {
                EXPECT_EQ(r.Result, 0u) << "events " << r.Events;
            }
            closing = r;
            return (r.Events & FD_CLOSE) != 0 || server.Engine.GetSocketCount() < 2;
        }));
        EXPECT_EQ(received.size(), sent.size());
        EXPECT_TRUE(received == sent);
        EXPECT_NE(closing.Events & FD_CLOSE, 0u);
        EXPECT_EQ(closing.Result, c.CloseError);
        EXPECT_EQ(closing.Socket, server.Accepted);

        EXPECT_EQ(server.Engine.GetSocketCount(), 2u) << "kept, closed, until the next call";
        EXPECT_EQ(server.Engine.SendTo(server.Accepted, "x", 1), WSAESHUTDOWN);

        // Nothing more of it: the calls that follow report no event and no error.
        Report next;
        ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
            next = r;
            return r.Result != 0 || r.Events != 0;
        }));
        EXPECT_EQ(next.Result, ERROR_TIMEOUT);
        EXPECT_EQ(next.Events, 0u);
        EXPECT_EQ(server.Engine.GetSocketCount(), 1u);
        EXPECT_EQ(server.Engine.GetState(), StateServer);
    }
}

}  // namespace
