// The socket event objects of the platform layer, observed through the layer alone: each
// phase reports what it must, once where it must, and nothing busy-loops.
#include "engine/platform/ErrorCodes.h"
#include "engine/platform/SocketEventRecord.h"
#include "engine/platform/WakeTimer.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

using namespace TestPeers;

namespace {

// A socket with its event object, closed at the end of the test.
struct EventSocket {
    // Zero means no socket. A default-made or moved-from object holds it, and the destructor then
    // hands that zero to CloseSocket.
    SocketHandle Socket = 0;
    std::unique_ptr<SocketEvent> Event = std::make_unique<SocketEvent>();
    EventSocket() = default;
    explicit EventSocket(SocketHandle socket) : Socket(socket)
    {
        EXPECT_EQ(Platform::SelectSocketEvents(Socket, *Event, FD_ALL_EVENTS), 0u);
    }
    // Taking the handle out of the source leaves exactly one object to close it. The event object
    // lives on the heap, so its address survives the move, but the source is left with a null
    // Event and must not be waited on.
    EventSocket(EventSocket&& other) noexcept
        : Socket(std::exchange(other.Socket, 0)), Event(std::move(other.Event)) {}
    // The swap gives this object's old socket to the source, whose destructor closes it. Accept
    // relies on this when it assigns temporaries to the members of its pair.
    EventSocket& operator=(EventSocket&& other) noexcept
    {
        std::swap(Socket, other.Socket);
        std::swap(Event, other.Event);
        return *this;
    }
    // The body runs before the members are destroyed, so the event object still exists while its
    // socket is closed.
    ~EventSocket() { Platform::CloseSocket(Socket); }

    static EventSocket Open()
    {
        SocketHandle socket = 0;
        EXPECT_EQ(Platform::OpenTcpSocket(socket), 0u);
        return EventSocket(socket);
    }
};

// Waits up to limitMs for the event object and enumerates it; Events 0 on a time-out.
NetworkEvents WaitAndEnumerate(EventSocket& socket, uint32_t limitMs = 5000)
{
    WaitHandle handle = socket.Event.get();
    uint64_t ready = 0;
    // A time-out is also a result of 0. Only the ready mask tells it from a signalled handle, so a
    // test for silence passes a short limit and expects Events to be 0.
    EXPECT_EQ(Platform::PollHandles(&handle, 1, limitMs, ready), 0u);
    NetworkEvents events;
    if (ready != 0) {
        EXPECT_EQ(Platform::EnumerateNetworkEvents(*socket.Event, events), 0u);
    }
    return events;
}

EventSocket Listener(uint16_t& port)
{
    EventSocket listener = EventSocket::Open();
    port = FreePort();
    EXPECT_EQ(Platform::BindSocket(*listener.Event, Loopback(), port), 0u);
    EXPECT_EQ(Platform::ListenSocket(*listener.Event, 64), 0u);
    return listener;
}

// A connected pair: the layer's accepted socket and a plain peer.
struct AcceptedPair {
    EventSocket Listening;
    Fd Peer;
    EventSocket Accepted;
};

// One thread is enough, because the kernel completes the peer's connect into the listen backlog
// before anything accepts it. The checks are EXPECT since ASSERT cannot be used in a function that
// returns a value.
AcceptedPair Accept()
{
    AcceptedPair pair;
    uint16_t port = 0;
    pair.Listening = Listener(port);
    pair.Peer = ConnectToLoopback(port);
    EXPECT_EQ(WaitAndEnumerate(pair.Listening).Events, FD_ACCEPT);
    SocketHandle accepted = 0;
    uint32_t peerIp = 0;
    EXPECT_EQ(Platform::AcceptWithCondition(*pair.Listening.Event, accepted, peerIp, nullptr, nullptr), 0u);
    EXPECT_EQ(peerIp, Loopback());
    // Wrapping the handle selects all events on it, which leaves a first FD_WRITE to be reported.
    // Tests that look for other events call WaitAndEnumerate once to take it out of the way.
    pair.Accepted = EventSocket(accepted);
    return pair;
}

TEST(SocketEvents, AcceptIsReportedWhileClientsWaitInTheBacklog)
{
    uint16_t port = 0;
    EventSocket listener = Listener(port);
    // Both clients are queued before the first accept, so the event must be reported again for the
    // second one although no new connection arrives in between.
    Fd first = ConnectToLoopback(port), second = ConnectToLoopback(port);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(WaitAndEnumerate(listener).Events, FD_ACCEPT) << "client " << i;
        SocketHandle accepted = 0;
        uint32_t ip = 0;
        ASSERT_EQ(Platform::AcceptWithCondition(*listener.Event, accepted, ip, nullptr, nullptr), 0u);
        EXPECT_NE(accepted, 0u);
        Platform::CloseSocket(accepted);
    }
    EXPECT_EQ(WaitAndEnumerate(listener, 200).Events, 0u);
}

TEST(SocketEvents, ARejectedClientIsResetAndTheAcceptFailsWith10061)
{
    uint16_t port = 0;
    EventSocket listener = Listener(port);
    Fd client = ConnectToLoopback(port);
    ASSERT_EQ(WaitAndEnumerate(listener).Events, FD_ACCEPT);
    SocketHandle accepted = 0;
    uint32_t ip = 0;
    // A nonzero return from the condition turns the client away; the null condition used by the
    // other tests accepts it.
    const AcceptConditionFn reject = [](void*) { return 1; };
    EXPECT_EQ(Platform::AcceptWithCondition(*listener.Event, accepted, ip, reject, nullptr), WSAECONNREFUSED);
    EXPECT_EQ(accepted, 0u);
    char byte;
    pollfd ready{client.Get(), POLLIN, 0};
    // The reset is waited for, so the recv below cannot block. It must then fail: an orderly close
    // would make it return 0 instead of -1.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    EXPECT_EQ(recv(client.Get(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST(SocketEvents, ConnectToAClosedPortReportsConnectWith10061)
{
    EventSocket client = EventSocket::Open();
    // The connect is only started here, so the refusal cannot be the return value. It arrives
    // later as the error code of the FD_CONNECT event.
    EXPECT_EQ(Platform::StartConnect(*client.Event, Loopback(), FreePort()), WSAEWOULDBLOCK);
    const NetworkEvents events = WaitAndEnumerate(client);
    EXPECT_EQ(events.Events, FD_CONNECT);
    EXPECT_EQ(events.ErrorCodes[FD_CONNECT_BIT], WSAECONNREFUSED);
    EXPECT_EQ(WaitAndEnumerate(client, 200).Events, 0u) << "reported once";
}

TEST(SocketEvents, ConnectingTo0000FailsAsAnUnavailableAddress)
{
    EventSocket client = EventSocket::Open();
    EXPECT_EQ(Platform::StartConnect(*client.Event, 0, 80), WSAEADDRNOTAVAIL);
}

TEST(SocketEvents, WriteComesOnceAfterConnectAndAgainOnlyAfterASendHitTheLimit)
{
    uint16_t port = 0;
    Fd listener = ListenOnLoopback(port);
    EventSocket client = EventSocket::Open();
    Platform::StartConnect(*client.Event, Loopback(), port);
    const NetworkEvents connected = WaitAndEnumerate(client);
    EXPECT_EQ(connected.Events, FD_CONNECT | FD_WRITE);
    EXPECT_EQ(connected.ErrorCodes[FD_CONNECT_BIT], 0u);
    EXPECT_EQ(WaitAndEnumerate(client, 200).Events, 0u) << "a writable socket with nothing to send is quiet";

    // The server accepts but reads nothing yet, so the sends below fill the buffers of both ends
    // until the client's socket takes no more.
    Fd server = AcceptOne(listener);
    const std::string block(1 << 20, 'x');
    uint32_t total = 0, sent = 0;
    uint32_t result = 0;
    // A send may take only part of the block, so total adds up what was really taken. The failing
    // call ends the loop before its count is added.
    while ((result = Platform::SendSome(*client.Event, block.data(), uint32_t(block.size()), sent)) == 0)
        total += sent;
    EXPECT_EQ(result, WSAEWOULDBLOCK);
    EXPECT_EQ(WaitAndEnumerate(client, 200).Events, 0u) << "no write event while the socket is full";

    // Reading exactly total bytes shows that none was lost and makes room again. The send that
    // would have blocked has armed the write event, so one FD_WRITE must follow.
    EXPECT_EQ(ReceiveUpTo(server.Get(), total).size(), total);
    EXPECT_EQ(WaitAndEnumerate(client).Events, FD_WRITE);
    EXPECT_EQ(WaitAndEnumerate(client, 200).Events, 0u);
}

TEST(SocketEvents, AnAcceptedSocketStartsWriteArmed)
{
    AcceptedPair pair = Accept();
    EXPECT_EQ(WaitAndEnumerate(pair.Accepted).Events, FD_WRITE);
    EXPECT_EQ(WaitAndEnumerate(pair.Accepted, 200).Events, 0u);
}

TEST(SocketEvents, EveryByteIsReadBeforeOneOrderlyClose)
{
    AcceptedPair pair = Accept();
    WaitAndEnumerate(pair.Accepted);  // the first write event
    // The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 and byte 256 is 1792 + 1,
    // which is 1 as a char. Lost or swapped blocks therefore show in the comparison.
    std::string sent(200 * 1024, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7 + i / 251);
    ASSERT_TRUE(SendAll(pair.Peer.Get(), sent));
    // The peer closes while most of its data may still be unread, so the close is pending behind
    // the data and must not overtake it.
    pair.Peer.Reset();

    std::string received;
    int reads = 0;
    for (;;) {
        const NetworkEvents events = WaitAndEnumerate(pair.Accepted);
        if (events.Events == FD_CLOSE) {
            EXPECT_EQ(events.ErrorCodes[FD_CLOSE_BIT], 0u);
            break;
        }
        // The comparison is exact: a close reported together with a read would fail here.
        ASSERT_EQ(events.Events, FD_READ);
        char buffer[65536];
        uint32_t got = 0;
        ASSERT_EQ(Platform::ReceiveSome(*pair.Accepted.Event, buffer, sizeof buffer, got), 0u);
        received.append(buffer, got);
        ++reads;
    }
    EXPECT_EQ(received, sent);
    // 204800 bytes through a 65536-byte buffer need at least four reads, so this bound is a loose
    // one.
    EXPECT_GE(reads, 2);
    EXPECT_EQ(WaitAndEnumerate(pair.Accepted, 200).Events, 0u) << "the close is reported once";
}

TEST(SocketEvents, APeerResetIsACloseWith10054)
{
    AcceptedPair pair = Accept();
    WaitAndEnumerate(pair.Accepted);
    Reset(pair.Peer);
    const NetworkEvents events = WaitAndEnumerate(pair.Accepted);
    EXPECT_EQ(events.Events, FD_CLOSE);
    EXPECT_EQ(events.ErrorCodes[FD_CLOSE_BIT], WSAECONNRESET);
    EXPECT_EQ(WaitAndEnumerate(pair.Accepted, 200).Events, 0u);
}

TEST(SocketEvents, AfterOurOwnShutdownOnlyOneCloseComes)
{
    AcceptedPair pair = Accept();
    WaitAndEnumerate(pair.Accepted);
    // This data is never read. After the shutdown it must cause no FD_READ, neither together with
    // the close nor later.
    ASSERT_TRUE(SendAll(pair.Peer.Get(), "late data"));
    Platform::ShutdownSocket(*pair.Accepted.Event);
    const NetworkEvents events = WaitAndEnumerate(pair.Accepted);
    EXPECT_EQ(events.Events, FD_CLOSE);
    EXPECT_EQ(events.ErrorCodes[FD_CLOSE_BIT], 0u);
    ASSERT_TRUE(SendAll(pair.Peer.Get(), "more"));
    EXPECT_EQ(WaitAndEnumerate(pair.Accepted, 200).Events, 0u);
}

TEST(SocketEvents, BadInputGivesAnErrorCode)
{
    WakeTimer timer;
    ASSERT_EQ(timer.Create(), 0u);
    // The ready mask has 64 bits, one for each handle, so 65 is the first count that cannot be
    // reported.
    WaitHandle many[65];
    for (WaitHandle& handle : many)
        handle = &timer;
    uint64_t ready = 0;
    EXPECT_EQ(Platform::PollHandles(many, 65, 0, ready), WSA_INVALID_PARAMETER);
    EXPECT_EQ(Platform::PollHandles(many, 0, 0, ready), WSA_INVALID_PARAMETER);
    WaitHandle unknown = nullptr;
    EXPECT_EQ(Platform::PollHandles(&unknown, 1, 0, ready), WSA_INVALID_HANDLE);
    WakeTimer never;
    WaitHandle uncreated = &never;
    EXPECT_EQ(Platform::PollHandles(&uncreated, 1, 0, ready), WSA_INVALID_HANDLE);

    // An event object whose socket has been closed.
    AcceptedPair pair = Accept();
    Platform::CloseSocket(pair.Accepted.Socket);
    // Zeroed so that the destructor does not close the same handle value a second time, when it
    // may already belong to another socket.
    pair.Accepted.Socket = 0;
    WaitHandle closed = pair.Accepted.Event.get();
    EXPECT_EQ(Platform::PollHandles(&closed, 1, 0, ready), WSA_INVALID_HANDLE);
    uint32_t sent = 0;
    // The same closed socket gives different codes: a send reports the translated EBADF,
    // enumeration reports WSAENOTSOCK.
    EXPECT_EQ(Platform::SendSome(*pair.Accepted.Event, "x", 1, sent), Platform::WinsockCodeFromErrno(EBADF));
    NetworkEvents events;
    EXPECT_EQ(Platform::EnumerateNetworkEvents(*pair.Accepted.Event, events), WSAENOTSOCK);
}

TEST(SocketEvents, SendingToAResetPeerNeverRaisesSigpipe)
{
    AcceptedPair pair = Accept();
    Reset(pair.Peer);
    uint32_t sent = 0, result = 0;
    const std::string block(65536, 'x');
    // The reset may not have arrived at the first send, so the loop tries up to 100 times and
    // stops at the first error. An unsuppressed SIGPIPE would end the whole test process.
    for (int i = 0; i < 100 && result == 0; ++i)
        result = Platform::SendSome(*pair.Accepted.Event, block.data(), uint32_t(block.size()), sent);
    EXPECT_NE(result, 0u);  // and the process is still here
}

}  // namespace
