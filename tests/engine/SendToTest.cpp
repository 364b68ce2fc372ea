// SendTo: whole blocks, remainders finished on write events, refusals, errors, and
// sending from another thread while the event loop waits.
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

using namespace TestPeers;
using namespace std::chrono_literals;

namespace {


// Fills the string eight bytes at a time from a seeded generator, so the same length and seed give
// the same bytes on each run. A tail shorter than eight bytes stays zero: a length of 20 gets 16
// random bytes and 4 zeros. The callers here ask for 16 << 20, a multiple of 8, so their blocks
// are filled to the end.
std::string RandomBytes(size_t length, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(length, '\0');
    for (size_t i = 0; i + 8 <= length; i += 8) {
        const uint64_t value = random();
        std::memcpy(&bytes[i], &value, 8);
    }
    return bytes;
}

TEST(SendTo, ASmallBlockGoesOutWhole)
{
    ServerWithClient server;
    EXPECT_EQ(server.Engine.SendTo(server.Accepted, "0123456789", 10), 0u);
    EXPECT_EQ(ReceiveUpTo(server.Client.Get(), 10), "0123456789");
}

TEST(SendTo, ALargeBlockIsFinishedOnWriteEventsAndABlockOfferedMeanwhileIsRefusedWhole)
{
    ServerWithClient server;
    const std::string block = RandomBytes(16 << 20, 1);
    // WSAEWOULDBLOCK means the block was taken, though part of it still waits to go out. Offering
    // it again would send it twice.
    ASSERT_EQ(server.Engine.SendTo(server.Accepted, block.data(), uint32_t(block.size())), WSAEWOULDBLOCK);
    const std::string refused(1000, '!');
    // WSA_IO_PENDING, by contrast, means nothing of this block was taken, because the earlier
    // remainder still waits.
    EXPECT_EQ(server.Engine.SendTo(server.Accepted, refused.data(), uint32_t(refused.size())), WSA_IO_PENDING);

    std::string received;
    // The peer has to read while the loop below runs: the remainder can leave only as the receiver
    // makes room.
    std::thread reader([&] {
        received = ReceiveUpTo(server.Client.Get(), block.size() + 3, 30s);
        received += ReceiveUpTo(server.Client.Get(), refused.size(), 200ms);  // nothing more may come
    });
    uint64_t reportedSent = 0;
    int writeEvents = 0;
    // Until a write event has reported bytes, the && keeps END from being offered. From then on
    // each report offers it again; SendTo refuses it while the remainder waits, and the first 0
    // ends the loop with END sent exactly once.
    ASSERT_TRUE(ProcessUntil(
        server.Engine,
        [&](const Report& r) {
            EXPECT_EQ(r.Result, 0u);
            if (r.Events & FD_WRITE) {
                ++writeEvents;
                reportedSent += r.BytesSent;
            }
            // Done once the remainder has gone: then a new block is accepted again.
            return reportedSent > 0 && server.Engine.SendTo(server.Accepted, "END", 3) == 0;
        },
        30s));
    // The reader thread writes received, so it must have ended before the string is looked at.
    reader.join();
    EXPECT_GE(writeEvents, 2);
    ASSERT_EQ(received.size(), block.size() + 3) << "the refused block never reaches the peer";
    EXPECT_TRUE(received.compare(0, block.size(), block) == 0) << "byte for byte";
    EXPECT_EQ(received.substr(block.size()), "END");
    EXPECT_LT(reportedSent, block.size()) << "part went out at once, the rest on write events";
}

TEST(SendTo, GetSendPendingTellsWhileARemainderWaitsOnWhichConnection)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 5000, 0), 0u);
    Fd peers[2] = {ConnectToLoopback(port), ConnectToLoopback(port)};
    std::vector<SocketHandle> sockets;
    // The handles are collected in the order the accepts are reported. The test counts on that
    // being the order of the connects, so that sockets[0] belongs to peers[0].
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.Events == FD_ACCEPT)
            sockets.push_back(r.Socket);
        return sockets.size() == 2;
    }));
    const Fd& slow = peers[0];
    const SocketHandle slowSocket = sockets[0];
    const SocketHandle otherSocket = sockets[1];

    const auto pending = [&](SocketHandle socket) {
        // Starts as true, so a false answer shows that the call really wrote it.
        bool answer = true;
        EXPECT_EQ(engine.GetSendPending(socket, answer), 0u) << socket;
        return answer;
    };
    // Handle 0 asks about all connections together, not about one of them.
    EXPECT_FALSE(pending(0)) << "nothing sent yet";
    const std::string block = RandomBytes(16 << 20, 2);
    ASSERT_EQ(engine.SendTo(slowSocket, block.data(), uint32_t(block.size())), WSAEWOULDBLOCK);
    EXPECT_TRUE(pending(slowSocket));
    EXPECT_FALSE(pending(otherSocket));
    EXPECT_TRUE(pending(0)) << "any connection";
    bool unknown = true;
    EXPECT_EQ(engine.GetSendPending(slowSocket + 1000, unknown), WSA_INVALID_PARAMETER);
    // Even when the handle is refused, the answer is set, here from true to false.
    EXPECT_FALSE(unknown);

    std::string received;
    std::thread reader([&] { received = ReceiveUpTo(slow.Get(), block.size(), 30s); });
    // The condition is asked after each report. The block has 16 MiB and the peer reads it on the
    // other thread, so the answer turns false during this loop.
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report&) { return !pending(slowSocket); }, 30s));
    reader.join();
    EXPECT_EQ(received.size(), block.size()) << "false only once the remainder has gone";
    EXPECT_FALSE(pending(0));
    EXPECT_EQ(engine.SendTo(slowSocket, "x", 1), 0u) << "a new block is taken again";
}

TEST(SendTo, RefusalsLeaveTheTableAlone)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 5000, 0), 0u);
    EXPECT_EQ(engine.SendTo(1234, "x", 1), WSAENOTCONN) << "listening without clients";

    Fd client = ConnectToLoopback(port);
    const Report accepted = Process(engine);
    EXPECT_EQ(engine.SendTo(accepted.Socket + 1000, "x", 1), WSA_INVALID_PARAMETER);
    EXPECT_EQ(engine.SendTo(accepted.Socket, nullptr, 5), WSA_INVALID_PARAMETER);
    EXPECT_EQ(engine.SendTo(accepted.Socket, "", 0), 0u);
    // The listening socket and the accepted one: none of the refused calls removed an entry.
    EXPECT_EQ(engine.GetSocketCount(), 2u);
    EXPECT_EQ(engine.SendTo(accepted.Socket, "z", 1), 0u);
    // Asks for two bytes although one is due, so that a stray byte from the earlier calls would
    // show up within the 300 ms.
    EXPECT_EQ(ReceiveUpTo(client.Get(), 2, 300ms), "z") << "the empty block sent nothing";
}

TEST(SendTo, APeerThatResetsWhileARemainderWaitsIsRemoved)
{
    std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test process
    ServerWithClient server;
    const std::string block(16 << 20, 'r');
    ASSERT_EQ(server.Engine.SendTo(server.Accepted, block.data(), uint32_t(block.size())), WSAEWOULDBLOCK);
    Reset(server.Client);
    uint32_t error = 0;
    // Keeps the last error seen, since the report that carries it need not be the one after which
    // only the listener is left in the table.
    ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
        if (r.Result != 0)
            error = r.Result;
        return server.Engine.GetSocketCount() == 1;
    }));
    EXPECT_EQ(error, WSAECONNRESET);
    // With its only client gone the engine answers as it does when listening without clients, not
    // with the invalid parameter an unknown handle gets beside a live connection.
    EXPECT_EQ(server.Engine.SendTo(server.Accepted, "x", 1), WSAENOTCONN);
}

TEST(SendTo, ASendToAResetPeerFailsAndRemovesTheConnection)
{
    std::signal(SIGPIPE, SIG_DFL);
    ServerWithClient server;
    Reset(server.Client);
    // The handle is used as the descriptor here. Without this wait the first sends could run
    // before the reset has arrived.
    ASSERT_TRUE(WaitUntil([&] { return ConnectionFailed(int(server.Accepted)); })) << "the reset arrived";
    const std::string block(65536, 's');
    // Offers up to ten blocks, 640 KiB in all, and stops at the first result other than 0. No
    // Process call comes in between, so the entry checked below was removed by SendTo itself.
    uint32_t result = 0;
    for (int i = 0; i < 10 && result == 0; ++i)
        result = server.Engine.SendTo(server.Accepted, block.data(), uint32_t(block.size()));
    EXPECT_NE(result, 0u);
    EXPECT_NE(result, WSAEWOULDBLOCK);
    EXPECT_EQ(server.Engine.GetSocketCount(), 1u);
}

TEST(SendTo, SendsFromAnotherThreadDuringAnInfiniteWaitArriveInOrder)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, TcpSocket::InfiniteWait, 0), 0u);
    Fd peers[2] = {ConnectToLoopback(port), ConnectToLoopback(port)};
    std::vector<SocketHandle> sockets;
    // Both accepts are taken before the loop thread starts, so that sockets is no longer written
    // once two threads are running.
    while (sockets.size() < 2) {
        const Report r = Process(engine);
        if (r.Events == FD_ACCEPT)
            sockets.push_back(r.Socket);
    }

    std::atomic<bool> stop{false};
    std::thread loop([&] {
        // Two ways out: the flag, or WSAENOTCONN once the engine has been closed.
        while (!stop && Process(engine).Result != WSAENOTCONN) {
        }
    });
    constexpr int Sends = 3000;
    std::string expected[2];
    std::string received[2];
    std::thread readers[2];
    // Each expected text is complete before its reader starts, because the reader takes its length
    // from it. The index p is captured by value, as the loop goes on changing it.
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < Sends; ++i)
            expected[p] += "message " + std::to_string(i) + " to " + std::to_string(p) + ";";
        readers[p] = std::thread([&, p] { received[p] = ReceiveUpTo(peers[p].Get(), expected[p].size(), 60s); });
    }
    for (int i = 0; i < Sends; ++i)
        for (int p = 0; p < 2; ++p) {
            const std::string text = "message " + std::to_string(i) + " to " + std::to_string(p) + ";";
            uint32_t result;
            // Only WSA_IO_PENDING is tried again. WSAEWOULDBLOCK also ends this loop, because the
            // text was taken and a second offer would duplicate it.
            while ((result = engine.SendTo(sockets[p], text.data(), uint32_t(text.size()))) == WSA_IO_PENDING)
                std::this_thread::yield();  // wait for the remainder, then offer it again
            ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK) << result;
        }
    for (std::thread& reader : readers)
        reader.join();
    // The readers have everything by now, so closing cuts nothing off. The loop may be inside a
    // wait without a time limit, where the flag alone would not be seen; Close has to end that
    // wait before the join can return.
    stop = true;
    engine.Close();
    loop.join();
    EXPECT_EQ(received[0], expected[0]);
    EXPECT_EQ(received[1], expected[1]);
}

}  // namespace
