// Connection identities: the listing beside GetConnectedSockets, the listener's, and a
// send that names the identity, across a handle the system gives again at once.
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <vector>

using namespace TestPeers;
using namespace std::chrono_literals;

namespace {

// The check is an EXPECT because gtest's ASSERT macros return without a value and so don't compile
// in a function that returns one. A failed listing is therefore reported, and the test goes on
// with whatever the list holds.
std::vector<ListedSocket> Listed(TcpSocket& engine)
{
    std::vector<ListedSocket> list;
    EXPECT_EQ(engine.ListConnections(list), 0u);
    return list;
}

// Processes until the engine has accepted one client; its handle, 0 when none came.
SocketHandle AcceptClient(TcpSocket& engine)
{
    SocketHandle accepted = 0;
    ProcessUntil(engine, [&](const Report& r) {
        // An accept report whose Socket is 0 doesn't end the wait, since the loop goes on until a
        // handle is there.
        if (r.Events == FD_ACCEPT)
            accepted = r.Socket;
        return accepted != 0;
    });
    return accepted;
}

// Covers the danger of naming a connection by its handle alone: the system reuses descriptor
// numbers, so a late send meant for a closed connection could reach the next client. The identity
// tells the two apart.
TEST(ConnectionIdentity, AHandleGivenAgainComesWithANewIdentityAndASendToTheOldOneReachesNobody)
{
    TcpSocket engine;
    uint16_t port = 0;
    ASSERT_EQ(ListenOnFreePort(engine, port, 5000), 0u);
    ListedSocket listener;
    ASSERT_EQ(engine.GetListener(listener), 0u);
    EXPECT_NE(listener.Socket, 0u);
    EXPECT_EQ(listener.PeerIp, 0u);
    EXPECT_NE(listener.Identity, 0u);
    EXPECT_TRUE(Listed(engine).empty()) << "the listener is no connection";

    Fd first = ConnectToLoopback(port);
    const SocketHandle handle = AcceptClient(engine);
    ASSERT_NE(handle, 0u);
    std::vector<ListedSocket> list = Listed(engine);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Socket, handle);
    EXPECT_EQ(list[0].PeerIp, Loopback());
    const uint64_t firstIdentity = list[0].Identity;
    EXPECT_NE(firstIdentity, 0u);
    EXPECT_NE(firstIdentity, listener.Identity);

    // Both ends live in this process, so both numbers must be free before the next connect. If the
    // peer was 7 and the accepted socket 8, the new peer takes 7 and the accept gets 8 again.
    // Connecting before FD_CLOSE is reported could find 8 still in use, and the accept would get
    // another number.
    first.Reset();
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) { return (r.Events & FD_CLOSE) && r.Socket == handle; }));
    Fd second = ConnectToLoopback(port);
    ASSERT_EQ(AcceptClient(engine), handle) << "the closed connection's descriptor, given again";
    list = Listed(engine);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Socket, handle);
    const uint64_t secondIdentity = list[0].Identity;
    EXPECT_NE(secondIdentity, firstIdentity);
    EXPECT_NE(secondIdentity, listener.Identity);

    // The handle is valid at this moment, but it belongs to the second client. The identity
    // doesn't match, so the send is refused as a whole.
    EXPECT_EQ(engine.SendTo(handle, firstIdentity, "old", 3), WSA_INVALID_PARAMETER) << "as for a handle unknown";
    // Nothing is expected, so the short time-out keeps the wait brief. An empty result would also
    // come from a connection that had ended, which is why the listing is looked at next.
    EXPECT_EQ(ReceiveUpTo(second.Get(), 1, 300ms), "") << "the newcomer gets nothing";
    EXPECT_EQ(Listed(engine).size(), 1u) << "the newcomer's connection stays";
    EXPECT_EQ(engine.SendTo(handle, secondIdentity, "new", 3), 0u);
    // Identity 0 switches the comparison off, so this byte goes to the connection that has the
    // handle now. The peer then reads "new" and "!" as "new!", with no trace of "old".
    EXPECT_EQ(engine.SendTo(handle, 0, "!", 1), 0u) << "no identity: whoever has the handle";
    EXPECT_EQ(ReceiveUpTo(second.Get(), 4), "new!");

    // With its own identity the listener is found, but it has no peer to send to. With another
    // identity the mismatch decides, so the two calls give different errors.
    EXPECT_EQ(engine.SendTo(listener.Socket, listener.Identity, "x", 1), WSAENOTCONN) << "the listener";
    EXPECT_EQ(engine.SendTo(listener.Socket, firstIdentity, "x", 1), WSA_INVALID_PARAMETER);
}

TEST(ConnectionIdentity, TheListingMatchesGetConnectedSocketsAndNoIdentityComesTwice)
{
    TcpSocket engine;
    uint16_t port = 0;
    ASSERT_EQ(ListenOnFreePort(engine, port, 5000), 0u);
    // Gathers the identities from both servers of this engine. insert().second is false for a
    // value already there, so each insert is also the check for a repeat.
    std::set<uint64_t> seen;
    ListedSocket listener;
    ASSERT_EQ(engine.GetListener(listener), 0u);
    seen.insert(listener.Identity);

    std::vector<Fd> peers;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(ConnectToLoopback(port));
        ASSERT_NE(AcceptClient(engine), 0u);
    }
    SocketIpList sockets(256, 256);
    ASSERT_EQ(engine.GetConnectedSockets(sockets), 0u);
    const std::vector<ListedSocket> list = Listed(engine);
    // This must stop the test on a mismatch, since the loop uses one index for both lists. They
    // are expected in the same order, entry by entry.
    ASSERT_EQ(list.size(), sockets.Count());
    for (uint32_t i = 0; i < sockets.Count(); ++i) {
        EXPECT_EQ(list[i].Socket, sockets.SocketAt(i));
        EXPECT_EQ(list[i].PeerIp, sockets.IpAt(i));
        EXPECT_TRUE(seen.insert(list[i].Identity).second) << "identity " << list[i].Identity;
    }

    // A new server in the same engine: its listener and clients get fresh identities too.
    ASSERT_EQ(engine.Close(), 0u);
    // `listener` still holds the first server's data from the call above, so the 0 expected next
    // shows that a failing GetListener clears what it was given.
    EXPECT_EQ(engine.GetListener(listener), uint32_t(WSAEINVAL)) << "no server";
    EXPECT_EQ(listener.Identity, 0u);
    peers.clear();
    ASSERT_EQ(ListenOnFreePort(engine, port, 5000), 0u);
    ASSERT_EQ(engine.GetListener(listener), 0u);
    EXPECT_TRUE(seen.insert(listener.Identity).second);
    peers.push_back(ConnectToLoopback(port));
    ASSERT_NE(AcceptClient(engine), 0u);
    const std::vector<ListedSocket> again = Listed(engine);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(seen.insert(again[0].Identity).second);
}

TEST(ConnectionIdentity, AClientEngineListsItsServerWithAnIdentityAndHasNoListener)
{
    uint16_t port = 0;
    // A plain listening socket is enough for the engine to connect: the system completes the
    // handshake from the backlog, so AcceptOne can come later, after the listing has been looked
    // at.
    Fd server = ListenOnLoopback(port);
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectTo(Loopback(), port, 5000, 0), 0u);
    ASSERT_TRUE(ProcessUntil(engine, [](const Report& r) { return (r.Events & FD_CONNECT) != 0; }));
    const std::vector<ListedSocket> list = Listed(engine);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].PeerIp, Loopback());
    EXPECT_NE(list[0].Identity, 0u);
    ListedSocket listener;
    EXPECT_EQ(engine.GetListener(listener), uint32_t(WSAEINVAL));

    Fd accepted = AcceptOne(server);
    // The handle is right and only the identity is wrong, so nothing may go out; the peer then
    // reads exactly "hi".
    EXPECT_EQ(engine.SendTo(list[0].Socket, list[0].Identity + 1, "x", 1), WSA_INVALID_PARAMETER);
    EXPECT_EQ(engine.SendTo(list[0].Socket, list[0].Identity, "hi", 2), 0u);
    EXPECT_EQ(ReceiveUpTo(accepted.Get(), 2), "hi");
}

}  // namespace

namespace {
// A clock that moves only when the test adds to it, so the silent times can be compared exactly
// instead of within a margin.
std::atomic<uint32_t> ListingTick{1000};
}  // namespace

// What the listing tells of each connection beside its identity: how long it has been
// silent, as the idle limit counts, and whether a block still goes out.
TEST(ConnectionIdentity, TheListingTellsSilenceAndASendStillGoingOut)
{
    TcpSocket engine;
    engine.SetTickSource([] { return ListingTick.load(); });
    uint16_t port = 0;
    ASSERT_EQ(ListenOnFreePort(engine, port, 5000), 0u);
    Fd quiet = ConnectToLoopback(port);
    ASSERT_NE(AcceptClient(engine), 0u);
    Fd slow = ConnectSmallWindow(port);
    const SocketHandle slowHandle = AcceptClient(engine);
    ASSERT_NE(slowHandle, 0u);

    // Both clients were accepted at tick 1000. The send to the slow one happens at 8000 and the
    // listing is taken at 8250, so the slow one has been silent for 250 and the quiet one for
    // 7250.
    ListingTick += 7000;
    const std::string block(8 * 1024 * 1024, 'b');  // more than the small window and the buffers take
    // WSAEWOULDBLOCK doesn't mean that the block was turned down: part of it waits in the engine
    // because the peer doesn't read, and the listing shows this as SendPending.
    ASSERT_EQ(engine.SendTo(slowHandle, block.data(), uint32_t(block.size())), uint32_t(WSAEWOULDBLOCK));
    ListingTick += 250;
    for (const ListedSocket& listed : Listed(engine)) {
        const bool isSlow = listed.Socket == slowHandle;
        EXPECT_EQ(listed.SilentMs, isSlow ? 250u : 7250u) << "a send counts as activity";
        EXPECT_EQ(listed.SendPending, isSlow);
    }
}

// CloseConnection ends the one connection it names as the idle limit would, without its
// mark: the peer sees the end, the others stay, and its close is reported once.
TEST(ConnectionIdentity, CloseConnectionEndsThatConnectionAlone)
{
    TcpSocket engine;
    uint16_t port = 0;
    ASSERT_EQ(ListenOnFreePort(engine, port, 5000), 0u);
    Fd first = ConnectToLoopback(port);
    const SocketHandle firstHandle = AcceptClient(engine);
    Fd second = ConnectToLoopback(port);
    const SocketHandle secondHandle = AcceptClient(engine);
    ASSERT_NE(secondHandle, 0u);
    // The listing leaves the listener out, so index 0 is the client accepted first.
    const uint64_t firstIdentity = Listed(engine)[0].Identity;
    ListedSocket listener;
    ASSERT_EQ(engine.GetListener(listener), 0u);

    // A wrong identity closes nothing, as the call with the right one still succeeds below. For
    // the listener the identity is 0, which matches any, so it is refused for being the listener.
    EXPECT_EQ(engine.CloseConnection(firstHandle, firstIdentity + 100), uint32_t(WSA_INVALID_PARAMETER));
    EXPECT_EQ(engine.CloseConnection(listener.Socket, 0), uint32_t(WSA_INVALID_PARAMETER)) << "the listener";
    EXPECT_EQ(engine.CloseConnection(firstHandle, firstIdentity), 0u);
    EXPECT_EQ(engine.CloseConnection(firstHandle, firstIdentity), uint32_t(WSA_INVALID_PARAMETER)) << "once";
    // No events are processed between the close and this read, so the end of the connection must
    // go out within CloseConnection itself.
    EXPECT_EQ(ReceiveUpTo(first.Get(), 1), "") << "the peer sees the end";

    // `result` starts at 1 so that the 0 expected below can only come from the close report.
    uint32_t closes = 0, events = 0, result = 1;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.Socket == firstHandle && (r.Events & FD_CLOSE)) {
            ++closes;
            events = r.Events;
            result = r.Result;
        }
        return closes != 0;
    }));
    // Compared as a whole and not by its FD_CLOSE bit, since an added FD_TIMEOUT would otherwise
    // go unnoticed.
    EXPECT_EQ(events, FD_CLOSE) << "no FD_TIMEOUT mark";
    EXPECT_EQ(result, 0u);
    const std::vector<ListedSocket> left = Listed(engine);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Socket, secondHandle);
    EXPECT_EQ(engine.SendTo(secondHandle, "on", 2), 0u);
    EXPECT_EQ(ReceiveUpTo(second.Get(), 2), "on");
    // The engine still tells a handle it has closed from one it never had: a send gets
    // WSAESHUTDOWN, while CloseConnection on the same handle gave WSA_INVALID_PARAMETER.
    EXPECT_EQ(engine.SendTo(firstHandle, "x", 1), uint32_t(WSAESHUTDOWN)) << "closed, as after any close";
}
