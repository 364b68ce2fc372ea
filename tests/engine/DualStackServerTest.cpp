// A server on both families: a listener on :: serves IPv4 and IPv6 clients side by side
// and reports each whole, the IPv4 one exactly as an IPv4 listener does; one on a chosen
// address serves that family alone; the client limit and the idle limit count both
// families alike; a system without IPv6 still gets its IPv4 listener.
#include "engine/TcpSocket.h"
#include "tests/engine/BothFamilies.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

using namespace BothFamilies;
using TestPeers::Loopback;
using TestPeers::ReceiveUpTo;
using TestPeers::SendAll;
using TestPeers::WaitUntil;

namespace {

// Connects clients of one family and has the engine accept each; false on the first one
// that is not accepted.
bool AcceptClients(TcpSocket& engine, const char* address, uint16_t port, int count, std::vector<Fd>& clients)
{
    for (int i = 0; i < count; ++i) {
        clients.push_back(Connect(address, port));
        Report accepted;
        if (!clients.back() || !ProcessUntilAccept(engine, accepted))
            return false;
    }
    return true;
}

// From now on socket() refuses IPv6 on the calling thread alone, as a kernel without IPv6
// does (EAFNOSUPPORT); the filter ends with the thread.
bool RefuseIPv6SocketsOnThisThread()
{
#if defined(__x86_64__)
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

TEST(DualStackServer, ServesAnIPv4AndAnIPv6ClientSideBySide)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    TcpSocket engine;
    ASSERT_EQ(engine.Listen(Address("::"), 0, 5000, 0), 0u);
    uint16_t port = 0;
    ASSERT_EQ(engine.GetListenPort(port), 0u);
    ASSERT_NE(port, 0u);

    // The IPv4 client through the IPv4 report, as an IPv4 listener gives it.
    Fd v4 = TestPeers::ConnectToLoopback(port);
    ASSERT_TRUE(v4);
    TestPeers::Report v4Accept;
    ASSERT_TRUE(ProcessUntilAccept(engine, v4Accept));
    EXPECT_EQ(v4Accept.Result, 0u);
    EXPECT_EQ(v4Accept.PeerIp, Loopback());

    // The IPv6 one is nc, told to use IPv6 alone.
    ChildProcess nc;
    ASSERT_TRUE(nc.Start("nc", {"-6", "::1", std::to_string(port)}));
    Report v6Accept;
    ASSERT_TRUE(ProcessUntilAccept(engine, v6Accept));
    EXPECT_EQ(v6Accept.Result, 0u);
    EXPECT_EQ(FormatAddress(v6Accept.Peer), "::1");
    EXPECT_NE(v6Accept.Peer.Port, 0u);
    EXPECT_NE(v6Accept.Socket, v4Accept.Socket);

    // Data both ways, each read named by its whole peer.
    ASSERT_TRUE(SendAll(v4.Get(), "from four"));
    ASSERT_TRUE(nc.Write("from six\n"));
    std::string fromFour, fromSix;
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if (r.RecvMemory != nullptr) {
            const std::string text(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
            r.RecvMemory->RemoveFront(UINT32_MAX);
            if (r.Socket == v4Accept.Socket) {
                EXPECT_EQ(FormatAddressWithPort(r.Peer), "127.0.0.1:" + std::to_string(TestPeers::LocalPort(v4)));
                fromFour += text;
            } else {
                EXPECT_EQ(r.Peer, v6Accept.Peer);
                fromSix += text;
            }
        }
        return fromFour.size() >= 9 && fromSix.size() >= 9;
    }));
    EXPECT_EQ(fromFour, "from four");
    EXPECT_EQ(fromSix, "from six\n");
    EXPECT_EQ(engine.SendTo(v4Accept.Socket, "to four", 7), 0u);
    EXPECT_EQ(engine.SendTo(v6Accept.Socket, "to six\n", 7), 0u);
    EXPECT_EQ(ReceiveUpTo(v4.Get(), 7), "to four");
    std::string ncOutput;
    EXPECT_TRUE(WaitUntil([&] { return (ncOutput += nc.ReadOutput()) == "to six\n"; })) << ncOutput;

    // The lists: the IPv4 calls as for an IPv4 listener, 0 for the IPv6 peer; the wide one whole.
    std::vector<ListedSocket> listed;
    ASSERT_EQ(engine.ListConnections(listed), 0u);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].Socket, v4Accept.Socket);
    EXPECT_EQ(listed[0].PeerIp, Loopback());
    EXPECT_EQ(FormatAddress(listed[0].Peer), "127.0.0.1");
    EXPECT_EQ(listed[0].Peer.Port, TestPeers::LocalPort(v4));
    EXPECT_EQ(listed[1].Socket, v6Accept.Socket);
    EXPECT_EQ(listed[1].PeerIp, 0u);
    EXPECT_EQ(listed[1].Peer, v6Accept.Peer);
    SocketIpList sockets(4, 4);
    ASSERT_EQ(engine.GetConnectedSockets(sockets), 0u);
    ASSERT_EQ(sockets.Count(), 2u);
    EXPECT_EQ(sockets.IpAt(0), Loopback());
    EXPECT_EQ(sockets.IpAt(1), 0u);
    ListedSocket listener;
    ASSERT_EQ(engine.GetListener(listener), 0u);
    EXPECT_EQ(listener.PeerIp, 0u);
    EXPECT_EQ(listener.Peer.Kind, NetAddress::Family::None);

    // The IPv6 peer's close names it whole.
    nc.Kill();
    ASSERT_TRUE(ProcessUntil(engine, [&](const Report& r) {
        if ((r.Events & FD_CLOSE) == 0)
            return false;
        EXPECT_EQ(r.Peer, v6Accept.Peer);
        return true;
    }));
}

TEST(DualStackServer, AChosenAddressServesItsFamilyAlone)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    struct Case {
        const char* Bind;
        const char* Other;  // the other family's loopback, whose clients are refused
    };
    for (const Case& c : {Case{"::1", "127.0.0.1"}, Case{"127.0.0.1", "::1"}}) {
        SCOPED_TRACE(c.Bind);
        // Held on the other family, so that no one else can listen there on the same port.
        uint16_t port = 0;
        Fd holder = HoldPort(c.Other, port);
        ASSERT_TRUE(holder);
        TcpSocket engine;
        ASSERT_EQ(engine.Listen(Address(c.Bind), port, 5000, 0), 0u);
        uint16_t listening = 0;
        ASSERT_EQ(engine.GetListenPort(listening), 0u);
        EXPECT_EQ(listening, port);

        int error = 0;
        EXPECT_FALSE(Connect(c.Other, port, error));
        EXPECT_EQ(error, ECONNREFUSED);

        Fd client = Connect(c.Bind, port);
        ASSERT_TRUE(client);
        Report accepted;
        ASSERT_TRUE(ProcessUntilAccept(engine, accepted));
        EXPECT_EQ(accepted.Result, 0u);
        EXPECT_EQ(FormatAddress(accepted.Peer), c.Bind);
        EXPECT_EQ(accepted.Peer.Port, TestPeers::LocalPort(client));
        ASSERT_TRUE(SendAll(client.Get(), "ping"));
        EXPECT_TRUE(ProcessUntil(engine, [&](const Report& r) {
            return r.Socket == accepted.Socket && r.BytesReceived == 4 && r.Peer == accepted.Peer;
        }));
        EXPECT_EQ(engine.SendTo(accepted.Socket, "pong", 4), 0u);
        EXPECT_EQ(ReceiveUpTo(client.Get(), 4), "pong");
    }
}

TEST(DualStackServer, TheClientLimitCountsBothFamilies)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    struct Case {
        int V4;
        int V6;
        const char* Refused;  // the 63rd client
    };
    const Case cases[] = {
        {62, 0, "::1"},
        {0, 62, "127.0.0.1"},
        {31, 31, "::1"},
        {61, 1, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.V4) + " IPv4 and " + std::to_string(c.V6) + " IPv6 clients, then " + c.Refused);
        TcpSocket engine;
        ASSERT_EQ(engine.Listen(Address("::"), 0, 5000, 0), 0u);
        uint16_t port = 0;
        ASSERT_EQ(engine.GetListenPort(port), 0u);
        std::vector<Fd> clients;
        ASSERT_TRUE(AcceptClients(engine, "127.0.0.1", port, c.V4, clients));
        ASSERT_TRUE(AcceptClients(engine, "::1", port, c.V6, clients));
        ASSERT_EQ(engine.GetSocketCount(), 63u);

        Fd refused = Connect(c.Refused, port);
        ASSERT_TRUE(refused);
        Report rejection;
        ASSERT_TRUE(ProcessUntilAccept(engine, rejection));
        EXPECT_EQ(rejection.Result, WSAECONNREFUSED);
        EXPECT_EQ(rejection.Socket, 0u);
        EXPECT_EQ(rejection.Peer.Kind, NetAddress::Family::None);
        EXPECT_EQ(engine.GetSocketCount(), 63u);
        EXPECT_TRUE(WaitUntil([&] { return TestPeers::ConnectionFailed(refused.Get()); })) << "the client is reset";

        // Once a client of the first family has gone, one of the refused family is served.
        clients.front().Reset();
        ASSERT_TRUE(ProcessUntil(engine, [](const Report& r) { return (r.Events & FD_CLOSE) != 0; }));
        Fd late = Connect(c.Refused, port);
        ASSERT_TRUE(late);
        Report accepted;
        ASSERT_TRUE(ProcessUntilAccept(engine, accepted));
        EXPECT_EQ(accepted.Result, 0u);
        EXPECT_EQ(FormatAddress(accepted.Peer), c.Refused);
        EXPECT_EQ(engine.GetSocketCount(), 63u);
    }
}

TEST(DualStackServer, TheIdleLimitClosesAnIPv6Client)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    TcpSocket engine;
    // A wait time-out far beyond the limit: only the idle check can end the connection in time.
    ASSERT_EQ(engine.Listen(Address("::"), 0, 20000, 1), 0u);
    uint16_t port = 0;
    ASSERT_EQ(engine.GetListenPort(port), 0u);
    ChildProcess socat;
    ASSERT_TRUE(socat.Start("socat", {"-", "TCP6:[::1]:" + std::to_string(port)}));
    Report accepted;
    ASSERT_TRUE(ProcessUntilAccept(engine, accepted));
    ASSERT_EQ(FormatAddress(accepted.Peer), "::1");

    Report closed;
    ASSERT_TRUE(ProcessUntil(
        engine,
        [&](const Report& r) {
            closed = r;
            return (r.Events & FD_CLOSE) != 0;
        },
        std::chrono::seconds(15)));
    EXPECT_EQ(closed.Events, FD_CLOSE | FD_TIMEOUT);
    EXPECT_EQ(closed.Socket, accepted.Socket);
    EXPECT_EQ(closed.Peer, accepted.Peer);
    EXPECT_TRUE(socat.WaitForFinished(std::chrono::seconds(10))) << "socat sees the end of its connection";
}

TEST(DualStackServer, AnIPv4MappedPeerIsTheIPv4PeerItIs)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    TcpSocket engine;
    ASSERT_EQ(engine.Listen(Address("::"), 0, 5000, 0), 0u);
    uint16_t port = 0;
    ASSERT_EQ(engine.GetListenPort(port), 0u);
    // An IPv6 socket that reaches the server through IPv4, by a mapped address.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(port);
    ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
    Fd client(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped), 0);

    Report accepted;
    ASSERT_TRUE(ProcessUntilAccept(engine, accepted));
    EXPECT_TRUE(accepted.Peer.IsV4());
    EXPECT_EQ(accepted.Peer.V4Value(), Loopback());
    EXPECT_EQ(FormatAddressWithPort(accepted.Peer), "127.0.0.1:" + std::to_string(TestPeers::LocalPort(client)));
    std::vector<ListedSocket> listed;
    ASSERT_EQ(engine.ListConnections(listed), 0u);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].PeerIp, Loopback());
    EXPECT_EQ(listed[0].Peer, accepted.Peer);
    // Its reports through the IPv4 call carry its IPv4 value.
    ASSERT_TRUE(SendAll(client.Get(), "x"));
    TestPeers::Report read;
    ASSERT_TRUE(TestPeers::ProcessUntil(engine, [&](const TestPeers::Report& r) {
        read = r;
        return (r.Events & FD_READ) != 0;
    }));
    EXPECT_EQ(read.PeerIp, Loopback());
}

TEST(DualStackServer, WithoutIPv6InTheSystemTheAnyAddressListensOnIPv4)
{
    SKIP_WITHOUT_LOOPBACK_V6();
    // Held on ::1, so that an IPv6 client of the port can only be refused.
    uint16_t port = 0;
    Fd holder = HoldPort("::1", port);
    ASSERT_TRUE(holder);
    TcpSocket engine;
    bool filtered = false;
    uint32_t chosen = 0, any = 0;
    std::thread withoutIPv6([&] {
        filtered = RefuseIPv6SocketsOnThisThread();
        if (!filtered)
            return;
        chosen = engine.Listen(Address("::1"), port, 5000, 0);
        any = engine.Listen(Address("::"), port, 5000, 0);
    });
    withoutIPv6.join();
    if (!filtered)
        GTEST_SKIP() << "no seccomp filter on this machine";
    EXPECT_EQ(chosen, WSAEAFNOSUPPORT) << "a chosen IPv6 address has no IPv4 stand-in";
    ASSERT_EQ(any, 0u);
    uint16_t listening = 0;
    ASSERT_EQ(engine.GetListenPort(listening), 0u);
    EXPECT_EQ(listening, port);

    int error = 0;
    EXPECT_FALSE(Connect("::1", port, error));
    EXPECT_EQ(error, ECONNREFUSED);
    Fd client = TestPeers::ConnectToLoopback(port);
    ASSERT_TRUE(client);
    TestPeers::Report accepted;
    ASSERT_TRUE(ProcessUntilAccept(engine, accepted));
    EXPECT_EQ(accepted.Result, 0u);
    EXPECT_EQ(accepted.PeerIp, Loopback());
}
