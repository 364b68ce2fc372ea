#pragma once
// Peers of both families on the loopback (127.0.0.1 and ::1), the engine's reports with the
// whole peer address, and the check whether this machine has IPv6 on its loopback at all.

#include "engine/NetAddress.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

namespace BothFamilies {

using TestPeers::Fd;

inline NetAddress Address(const char* text)
{
    const std::optional<NetAddress> address = ParseAddress(text);
    EXPECT_TRUE(address.has_value()) << text;
    return address.value_or(NetAddress{});
}

// The system's form of a numeric address and port.
inline socklen_t SystemAddress(const char* text, uint16_t port, sockaddr_storage& system)
{
    system = {};
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&system, &v4, sizeof v4);
        return sizeof v4;
    }
    if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        std::memcpy(&system, &v6, sizeof v6);
        return sizeof v6;
    }
    ADD_FAILURE() << "not a numeric address: " << text;
    return 0;
}

// A plain socket of the address's family; an IPv6 one takes IPv6 only.
inline Fd SocketFor(const sockaddr_storage& system)
{
    Fd socket(::socket(system.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (system.ss_family == AF_INET6)
        setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    return socket;
}

// A blocking client of text:port; `error` is the connect's errno, 0 once connected.
inline Fd Connect(const char* text, uint16_t port, int& error)
{
    sockaddr_storage system{};
    const socklen_t length = SystemAddress(text, port, system);
    Fd client = SocketFor(system);
    error = connect(client.Get(), reinterpret_cast<const sockaddr*>(&system), length) == 0 ? 0 : errno;
    return error == 0 ? std::move(client) : Fd();
}

inline Fd Connect(const char* text, uint16_t port)
{
    int error = 0;
    return Connect(text, port, error);
}

// A socket bound to text and a free port, not listening: a connect there is refused, and
// nothing else can listen on that address and port while it is held.
inline Fd HoldPort(const char* text, uint16_t& port)
{
    sockaddr_storage system{};
    socklen_t length = SystemAddress(text, 0, system);
    Fd holder = SocketFor(system);
    if (bind(holder.Get(), reinterpret_cast<const sockaddr*>(&system), length) != 0)
        return Fd();
    length = sizeof system;
    getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&system), &length);
    port = ntohs(system.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(system).sin6_port
                                              : reinterpret_cast<const sockaddr_in&>(system).sin_port);
    return holder;
}

// Whether ::1 can be bound here; asked once.
inline bool LoopbackV6Available()
{
    static const bool available = [] {
        uint16_t port = 0;
        return bool(HoldPort("::1", port));
    }();
    return available;
}

#define SKIP_WITHOUT_LOOPBACK_V6()                                                    \
    if (!BothFamilies::LoopbackV6Available())                                         \
    GTEST_SKIP() << "this machine has no IPv6 on its loopback: ::1 cannot be bound"

// One ProcessEvents report with the whole peer address.
struct Report {
    uint32_t Result = 0;
    uint32_t Events = 0;
    NetAddress Peer;
    SocketHandle Socket = 0;
    MemoryBuffer* RecvMemory = nullptr;
    uint32_t BytesReceived = 0;
    uint32_t BytesSent = 0;
};

inline Report Process(TcpSocket& engine)
{
    Report r;
    r.Result = engine.ProcessEvents(r.Events, r.Peer, r.Socket, r.RecvMemory, r.BytesReceived, r.BytesSent);
    return r;
}

// As TestPeers::ProcessUntil; the engine needs a finite wait time-out.
inline bool ProcessUntil(TcpSocket& engine, const std::function<bool(const Report&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return TestPeers::ProcessReportsUntil(engine, Process, done, limit);
}

// Processes until an accept is reported, of either kind of report; false when none came.
inline bool ProcessUntilAccept(TcpSocket& engine, Report& accepted)
{
    return ProcessUntil(engine, [&](const Report& r) {
        accepted = r;
        return r.Events == FD_ACCEPT;
    });
}

inline bool ProcessUntilAccept(TcpSocket& engine, TestPeers::Report& accepted)
{
    return TestPeers::ProcessUntil(engine, [&](const TestPeers::Report& r) {
        accepted = r;
        return r.Events == FD_ACCEPT;
    });
}

}  // namespace BothFamilies
