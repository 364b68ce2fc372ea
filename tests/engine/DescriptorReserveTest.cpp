// A server leaves the last DescriptorReserve descriptors below the process's limit to the
// rest of the process: the accept that would take one of them resets its client and fails
// with 10024, the listener pauses as it does when no descriptor is left, and accepting goes
// on once a client has gone.
#include "engine/TcpSocket.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <cerrno>

#include <vector>

using namespace TestPeers;

namespace {

// The process's descriptor limit comes back with the object.
struct SavedDescriptorLimit {
    rlimit Saved{};
    ~SavedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &Saved); }
};

// How many free descriptor numbers lie below `end`; asked number by number, since listing
// /proc/self/fd takes one itself.
size_t FreeBelow(rlim_t end)
{
    size_t free = 0;
    for (rlim_t number = 0; number < end; ++number)
        free += fcntl(int(number), F_GETFD) == -1 && errno == EBADF ? 1 : 0;
    return free;
}

// The next report about an accept, with the accepted socket in Socket.
Report NextAccept(TcpSocket& engine)
{
    Report accept;
    EXPECT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        accept = r;
        return (r.Events & FD_ACCEPT) != 0;
    })) << "no accept reported";
    return accept;
}

}  // namespace

TEST(DescriptorReserve, AcceptsStopShortOfTheReserveAndGoOnOnceAClientHasGone)
{
    // The peers' own sockets are made before the limit, so that only the engine's accepts
    // take the numbers below it.
    std::vector<Fd> peers;
    for (int i = 0; i < 40; ++i)
        peers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    SavedDescriptorLimit restore;
    ASSERT_TRUE(LimitDescriptorsToOpenPlus(DescriptorReserve + 4, restore.Saved));
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);

    TcpSocket engine;
    uint16_t port = 0;
    ASSERT_EQ(ListenOnFreePort(engine, port, 200), 0u);
    const size_t room = FreeBelow(limit.rlim_cur - DescriptorReserve);  // the listener is open now
    ASSERT_GE(room, 1u);
    ASSERT_LE(room + 2, peers.size());

    const auto connectPeer = [&](size_t i) {
        const sockaddr_in address = LoopbackAddress(port);
        return connect(peers[i].Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    std::vector<SocketHandle> accepted;
    for (size_t i = 0; i < room; ++i) {
        ASSERT_TRUE(connectPeer(i));
        const Report accept = NextAccept(engine);
        ASSERT_EQ(accept.Result, 0u) << "client " << i;
        accepted.push_back(accept.Socket);
    }
    EXPECT_LT(accepted.back(), limit.rlim_cur - DescriptorReserve);

    ASSERT_TRUE(connectPeer(room));
    const Report refused = NextAccept(engine);
    EXPECT_EQ(refused.Result, 10024u);
    EXPECT_EQ(refused.Socket, 0u);
    EXPECT_TRUE(WaitUntil([&] { return ConnectionFailed(peers[room].Get()); })) << "the client is reset";
    EXPECT_EQ(FreeBelow(limit.rlim_cur), size_t(DescriptorReserve)) << "the reserve is left whole";
    EXPECT_EQ(engine.GetSocketCount(), room + 1);

    // The next client waits in the backlog until one of the served ones has gone.
    ASSERT_TRUE(connectPeer(room + 1));
    peers[0].Reset();
    const Report late = NextAccept(engine);
    EXPECT_EQ(late.Result, 0u);
    EXPECT_LT(late.Socket, limit.rlim_cur - DescriptorReserve);
    ASSERT_TRUE(SendAll(peers[room + 1].Get(), "late"));
    EXPECT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        return r.Socket == late.Socket && (r.Events & FD_READ) && r.BytesReceived == 4;
    }));
    EXPECT_EQ(engine.Close(), 0u);
}
