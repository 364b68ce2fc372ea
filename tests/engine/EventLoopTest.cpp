// ProcessEvents: interruptions of an infinite wait, the accept limit, data before the
// close, and the receive memory that outlives its connection until the next call.
#include "engine/TcpSocket.h"
#include "tests/support/BufferText.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace TestPeers;
using namespace std::chrono_literals;

namespace {


TEST(EventLoop, CloseFromAnotherThreadEndsAnInfiniteWait)
{
    ServerWithClient server(TcpSocket::InfiniteWait);
    std::atomic<pid_t> waiter{0};
    std::atomic<bool> closing{false};
    // The client's first write event, and the wake-up left by Listen, come first.
    std::future<Report> pending = std::async(std::launch::async, [&] {
        waiter = KernelThreadId();
        Report r;
        // Reports from before the close are thrown away; the one kept is from the first call to
        // return with closing set.
        do
            r = Process(server.Engine);
        while (!closing);
        return r;
    });
    // Asleep in the wait, it has nothing left to report.
    EXPECT_TRUE(WaitUntil([&] { return waiter != 0 && InPoll(waiter); })) << "the other thread waits";
    // Set before Close: otherwise the woken thread could see it still false, go round again and
    // bring back WSAENOTCONN instead of the empty report checked below.
    closing = true;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Engine.Close(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    // The call that Close interrupts reports success and no events; the lost connection shows in
    // the next call.
    const Report woken = pending.get();
    EXPECT_EQ(woken.Result, 0u);
    EXPECT_EQ(woken.Events, 0u);
    EXPECT_EQ(Process(server.Engine).Result, WSAENOTCONN);
}

TEST(EventLoop, SeveralThreadsInterruptingAnInfiniteWaitAllGetIn)
{
    ServerWithClient server(TcpSocket::InfiniteWait);
    std::atomic<bool> stop{false};
    std::atomic<int> wakeUps{0};
    std::atomic<pid_t> loopId{0};
    std::thread loop([&] {
        loopId = KernelThreadId();
        while (!stop) {
            const Report r = Process(server.Engine);
            if (r.Result == WSAENOTCONN)
                break;
            ++wakeUps;
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return loopId != 0 && InPoll(loopId); })) << "the loop waits";
    // Taken once the loop sleeps, so the client's first events are not counted as interruptions.
    const int before = wakeUps.load();
    std::vector<std::thread> callers;
    std::atomic<int> done{0};
    // Six threads make 300 calls each, 1800 in all, and every one must get at the table while the
    // loop keeps returning to a wait without end.
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] {
            SocketIpList list(8, 8);
            for (int i = 0; i < 300; ++i) {
                EXPECT_EQ(server.Engine.GetConnectedSockets(list), 0u);
                EXPECT_EQ(list.Count(), 1u);
            }
            ++done;
        });
    for (std::thread& caller : callers)
        caller.join();  // a lost wake-up hangs here, and ctest's time-out reports it
    EXPECT_EQ(done, 6);
    // Back in its wait, the loop has counted the wake-ups of every call.
    EXPECT_TRUE(WaitUntil([&] { return InPoll(loopId); })) << "the loop waits again";
    // An increase is all that can be asked for: one wake-up may let several calls in.
    EXPECT_GT(wakeUps.load(), before) << "the calls interrupted the wait";
    stop = true;
    server.Engine.Close();
    loop.join();
}

TEST(EventLoop, TheAccept63rdClientIsRefusedAndReset)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 5000, 0), 0u);
    std::vector<Fd> clients;
    // The listener takes one of the table's 63 entries, which leaves 62 for clients. Each is
    // accepted before the next connects.
    for (int i = 0; i < 62; ++i) {
        clients.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(ProcessUntil(engine, [](const Report& r) { return r.Events == FD_ACCEPT; }));
    }
    ASSERT_EQ(engine.GetSocketCount(), 63u);

    // The kernel completes this connect from the backlog; the engine can turn the client away only
    // after accepting it, hence FD_ACCEPT with an error and no socket.
    Fd refused = ConnectToLoopback(port);
    Report rejection;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        rejection = r;
        return r.Events == FD_ACCEPT;
    }));
    EXPECT_EQ(rejection.Result, WSAECONNREFUSED);
    EXPECT_EQ(rejection.Socket, 0u);
    EXPECT_EQ(rejection.PeerIp, 0u);
    EXPECT_EQ(engine.GetSocketCount(), 63u);
    char byte;
    pollfd ready{refused.Get(), POLLIN, 0};
    // Waits for the reset to arrive, so the recv below does not block. The -1 with ECONNRESET,
    // rather than 0, tells a reset from an orderly close.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    EXPECT_EQ(recv(refused.Get(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);

    // The others are still served.
    ASSERT_TRUE(SendAll(clients[30].Get(), "still here"));
    ASSERT_TRUE(ProcessUntil(engine, [](const Report& r) { return r.BytesReceived == 10; }));
}

TEST(EventLoop, EveryByteArrivesBeforeTheCloseAndTheEntryGoesAfterTheNextCall)
{
    ServerWithClient server;
    std::string sent(200 * 1024, '\0');
    // 253 is no divisor of the usual power-of-two block sizes, so a lost or repeated block shifts
    // the pattern and is noticed.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i % 253);
    ASSERT_TRUE(SendAll(server.Client.Get(), sent));
    // The member Reset closes the descriptor, and the peer sees an ordinary end after the data;
    // the free function Reset used in later tests sends a real reset.
    server.Client.Reset();

    std::string received;
    int reads = 0;
    Report closing;
    ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
        if (r.Events & FD_READ) {
            ++reads;
            EXPECT_EQ(r.Socket, server.Accepted);
            received += Contents(*r.RecvMemory);
            // More than there is: the count is cut to the length, so this empties the memory and
            // the next read starts afresh.
            r.RecvMemory->RemoveFront(UINT32_MAX);
        }
        closing = r;
        return (r.Events & FD_CLOSE) != 0;
    }));
    EXPECT_EQ(received, sent);
    // 204800 bytes have to come in more than one read, so the order across reads is tested as
    // well.
    EXPECT_GE(reads, 2);
    EXPECT_EQ(closing.Result, 0u);
    EXPECT_EQ(closing.Socket, server.Accepted);
    EXPECT_EQ(server.Engine.GetSocketCount(), 2u) << "kept until the next call";
    SocketIpList list(8, 8);
    server.Engine.GetConnectedSockets(list);
    EXPECT_EQ(list.Count(), 0u) << "a reported close is no longer listed";

    EXPECT_EQ(Process(server.Engine).Events, 0u);  // the wake-up of GetConnectedSockets
    EXPECT_EQ(server.Engine.GetSocketCount(), 1u);
    EXPECT_EQ(server.Engine.GetState(), StateServer);
}

TEST(EventLoop, DataTheCallerLeavesInTheReceiveMemoryIsKeptInOrder)
{
    ServerWithClient server;
    std::string sent(300 * 1024, '\0');
    // i * 13 alone repeats every 256 bytes; i / 4093 adds 1 every 4093 bytes, so swapped 4096-byte
    // blocks differ too.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 13 + i / 4093);
    ASSERT_TRUE(SendAll(server.Client.Get(), sent));
    server.Client.Reset();
    MemoryBuffer* memory = nullptr;
    ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
        if (r.RecvMemory != nullptr)
            memory = r.RecvMemory;  // never consumed: every read adds to what is there
        return (r.Events & FD_CLOSE) != 0;
    }));
    ASSERT_NE(memory, nullptr);
    // Read before any further Process call, as the next one may free the memory of the closed
    // connection.
    EXPECT_EQ(Contents(*memory), sent);
}

TEST(EventLoop, AClientResetWhileItWaitedInTheBacklogIsRemoved)
{
    TcpSocket engine;
    const uint16_t port = FreePort();
    ASSERT_EQ(engine.Listen(Loopback(), port, 2000, 0), 0u);
    Fd client = ConnectToLoopback(port);
    // Asked for while the socket is open; it identifies this connection in the kernel's table
    // after the reset.
    const uint16_t clientPort = LocalPort(client);
    // Seen there first, as its later absence would prove nothing otherwise.
    ASSERT_TRUE(KernelHoldsConnection(port, clientPort));
    Reset(client);
    ASSERT_TRUE(WaitUntil([&] { return !KernelHoldsConnection(port, clientPort); })) << "the reset arrived";
    // Linux leaves a reset connection in the accept queue, so the accept succeeds and the error
    // turns up in a later report.
    ASSERT_EQ(Process(engine).Events, FD_ACCEPT);
    Report gone;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        gone = r;
        return r.Result != 0;
    }));
    EXPECT_EQ(gone.Result, WSAECONNRESET);
    Process(engine);
    EXPECT_EQ(engine.GetSocketCount(), 1u);
}

TEST(EventLoop, AResetIsReportedAsACloseWith10054)
{
    ServerWithClient server;
    Reset(server.Client);
    Report closing;
    ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
        closing = r;
        return (r.Events & FD_CLOSE) != 0;
    }));
    EXPECT_EQ(closing.Result, WSAECONNRESET);
}

TEST(EventLoop, ReceiveMemoryStaysValidWhenAnotherThreadRemovesTheConnection)
{
    ServerWithClient server;
    ASSERT_TRUE(SendAll(server.Client.Get(), "keep me"));
    Report read;
    ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
        read = r;
        return r.RecvMemory != nullptr;
    }));
    // Joined at once, so the removal is complete before the memory is read.
    std::thread([&] { server.Engine.Close(); }).join();
    // The connection is gone; its memory must still be readable (ASan checks).
    EXPECT_EQ(Contents(*read.RecvMemory), "keep me");
    read.RecvMemory->RemoveFront(UINT32_MAX);
    EXPECT_EQ(Process(server.Engine).Result, WSAENOTCONN);
}

TEST(EventLoop, ReceiveMemoryStaysValidWhenAWriteErrorFollowsTheReadInTheSameCall)
{
    // The peer sends data and resets while a remainder waits: the call that reads the data
    // may also fail the write and remove the entry.
    ServerWithClient server;
    // The small buffer keeps the peer from taking in the 8 MiB block, so SendTo returns
    // WSAEWOULDBLOCK and the engine holds the remainder.
    const int small = 4096;
    setsockopt(server.Client.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string block(8 << 20, 'b');
    ASSERT_EQ(server.Engine.SendTo(server.Accepted, block.data(), uint32_t(block.size())), WSAEWOULDBLOCK);
    ASSERT_TRUE(SendAll(server.Client.Get(), "last words"));
    Reset(server.Client);
    bool sawData = false;
    ASSERT_TRUE(ProcessUntil(server.Engine, [&](const Report& r) {
        if (r.RecvMemory != nullptr && r.RecvMemory->Length() > 0) {
            sawData = true;
            EXPECT_EQ(Contents(*r.RecvMemory),
                      "last words");
            r.RecvMemory->RemoveFront(UINT32_MAX);
        }
        // Ends on the count and not on FD_CLOSE, because the entry may go through the failed
        // write; 1 is the listener alone.
        return server.Engine.GetSocketCount() == 1;
    }));
    EXPECT_EQ(server.Engine.GetState(), StateServer);
    (void)sawData;  // Linux may drop unread data on a reset; reading it, when it comes, must be safe
}

TEST(EventLoop, AWakeUpWithoutEventsReportsNothing)
{
    ServerWithClient server(TcpSocket::InfiniteWait);
    const pid_t waiter = KernelThreadId();
    std::atomic<bool> called{false};
    std::thread caller([&] {
        // Asleep in the wait, the loop has reported what there was (the client's first
        // write event, the wake-up left by Listen).
        EXPECT_TRUE(WaitUntil([&] { return InPoll(waiter); })) << "the loop waits";
        // Set before the call that wakes the loop: set after it, the loop could test it too early
        // and sleep again with nobody left to wake it.
        called = true;
        SocketIpList list(8, 8);
        server.Engine.GetConnectedSockets(list);
    });
    Report woken;
    do
        woken = Process(server.Engine);
    while (!called);
    caller.join();
    EXPECT_EQ(woken.Result, 0u);
    EXPECT_EQ(woken.Events, 0u);
    EXPECT_EQ(woken.Socket, 0u);
    EXPECT_EQ(woken.RecvMemory, nullptr);
}

}  // namespace
