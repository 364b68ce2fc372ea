#pragma once
// Plain blocking peers on 127.0.0.1 for every suite, the engine's reports, and waiting
// for a condition.

#include "engine/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace TestPeers {

inline uint32_t Loopback()
{
    return htonl(INADDR_LOOPBACK);
}

// An owned descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int descriptor) : Descriptor(descriptor) {}
    Fd(Fd&& other) noexcept : Descriptor(std::exchange(other.Descriptor, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        Reset(std::exchange(other.Descriptor, -1));
        return *this;
    }
    ~Fd() { Reset(); }
    void Reset(int descriptor = -1)
    {
        if (Descriptor >= 0)
            close(Descriptor);
        Descriptor = descriptor;
    }
    int Get() const { return Descriptor; }
    explicit operator bool() const { return Descriptor >= 0; }

private:
    int Descriptor = -1;
};

inline sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = Loopback();
    return address;
}

// A listening socket on an ephemeral port.
inline Fd ListenOnLoopback(uint16_t& port, int backlog = 64)
{
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(0);
    if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Get(), backlog) != 0)
        return Fd();
    socklen_t length = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// A port that was free a moment ago.
inline uint16_t FreePort()
{
    uint16_t port = 0;
    ListenOnLoopback(port);
    return port;
}

// Listens on 127.0.0.1 on a free port (another may take one between our look and the
// listen, so a few tries), without idle limit; the port in `port`.
inline uint32_t ListenOnFreePort(TcpSocket& engine, uint16_t& port, uint32_t waitTimeoutMs)
{
    uint32_t error = WSAEADDRINUSE;
    for (int attempt = 0; attempt < 20 && error == WSAEADDRINUSE; ++attempt) {
        port = FreePort();
        error = engine.Listen(Loopback(), port, waitTimeoutMs, 0);
    }
    return error;
}

// A peer connected to ip (network order) and port, or none when the connect fails.
inline Fd ConnectTo(uint32_t ip, uint16_t port)
{
    Fd peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = LoopbackAddress(port);
    address.sin_addr.s_addr = ip;
    if (connect(peer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return peer;
}

inline Fd ConnectToLoopback(uint16_t port)
{
    return ConnectTo(Loopback(), port);
}

// A peer with a small receive window, connected to the port; it fills up sooner.
inline Fd ConnectSmallWindow(uint16_t port)
{
    Fd peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 4096;
    setsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(peer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Fd();
    return peer;
}

inline Fd AcceptOne(const Fd& listener)
{
    return Fd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

inline bool SendAll(int descriptor, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t sent = send(descriptor, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += size_t(sent);
    }
    return true;
}

// Reads until `length` bytes arrived, the peer closed, or the time ran out.
inline std::string ReceiveUpTo(int descriptor, size_t length, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (data.size() < length && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t got = recv(descriptor, buffer, std::min(sizeof buffer, length - data.size()), 0);
        if (got <= 0)
            break;
        data.append(buffer, size_t(got));
    }
    return data;
}

// Closes with a reset instead of an orderly close.
inline void Reset(Fd& peer)
{
    const linger reset{1, 0};
    setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer.Reset();
}

// Checks `done` until it holds or the time runs out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Every byte sent has been acknowledged by the receiving side, so it waits in that side's
// receive queue (what is still queued here would be dropped by a reset). No Qt event is
// processed meanwhile.
inline bool WaitUntilDelivered(int descriptor)
{
    return WaitUntil([descriptor] {
        int unacknowledged = 0;
        return ioctl(descriptor, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
    });
}

// A peer on its own thread that sends batch after batch as fast as the connection takes
// them, until it is stopped or a send fails (the other side ended the connection).
class Flooder {
public:
    // `nextBatch` runs on the flooding thread.
    Flooder(Fd peer, std::function<std::string()> nextBatch) : Peer(std::move(peer))
    {
        const timeval limit{0, 100000};  // a blocked send looks at Stop again
        setsockopt(Peer.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        Thread = std::thread([this, nextBatch = std::move(nextBatch)] {
            while (!Stop.load()) {
                const std::string batch = nextBatch();
                size_t done = 0;
                while (done < batch.size() && !Stop.load()) {
                    const ssize_t sent = send(Peer.Get(), batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
                    if (sent > 0) {
                        done += size_t(sent);
                        Sent.fetch_add(uint64_t(sent));
                    } else if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        Failed.store(true);
                        return;
                    }
                }
            }
        });
    }
    ~Flooder() { Join(); }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;

    void Join()
    {
        if (!Thread.joinable())
            return;
        Stop.store(true);
        Thread.join();
    }
    // Waits (without Qt events) for the other side to end the connection.
    bool WaitUntilRefused(std::chrono::milliseconds limit)
    {
        return WaitUntil([this] { return Failed.load(); }, limit);
    }
    bool Connected() const { return bool(Peer); }

    std::atomic<uint64_t> Sent{0};
    std::atomic<bool> Failed{false};

private:
    Fd Peer;
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// Bytes that have arrived at a socket of this process and wait to be read.
inline int BytesWaiting(int descriptor)
{
    int count = 0;
    return ioctl(descriptor, FIONREAD, &count) == 0 ? count : -1;
}

// The pipe whose reading end this is holds all it can (a page of room at most is left).
inline bool PipeFull(int reader)
{
    const int size = fcntl(reader, F_GETPIPE_SZ);
    return size > 0 && BytesWaiting(reader) >= size - 4096;
}

// Sends what the peer's socket takes now; true once a send found it full.
inline bool SendWhatFits(const Fd& peer)
{
    static const std::string Chunk(65536, 'f');
    for (int i = 0; i < 64; ++i)
        if (send(peer.Get(), Chunk.data(), Chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
    return false;
}

// A socket of this process has seen its connection fail, as a reset does; nothing is read.
inline bool ConnectionFailed(int descriptor)
{
    pollfd ready{descriptor, POLLIN, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & (POLLERR | POLLHUP)) != 0;
}

// The kernel still holds the connection from 127.0.0.1:`remotePort` to local port
// `localPort`, accepted or still in a listener's backlog; a reset removes it.
inline bool KernelHoldsConnection(uint16_t localPort, uint16_t remotePort)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned local = 0, remote = 0;
        if (std::sscanf(line.c_str(), " %*u: %*8x:%4x %*8x:%4x", &local, &remote) == 2 && local == localPort &&
            remote == remotePort)
            return true;
    }
    return false;
}

// Some program listens on local port `port` (a listener's row has remote port 0).
inline bool ListensOn(uint16_t port)
{
    return KernelHoldsConnection(port, 0);
}

// The port of one end of a connection, as getsockname or getpeername gives it; 0 when
// the socket has none.
inline uint16_t PortOf(int descriptor, int (*query)(int, sockaddr*, socklen_t*))
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (query(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The local port of a socket.
inline uint16_t LocalPort(int descriptor)
{
    return PortOf(descriptor, getsockname);
}

inline uint16_t LocalPort(const Fd& peer)
{
    return LocalPort(peer.Get());
}

// The port of the other end of a connected socket.
inline uint16_t RemotePort(int descriptor)
{
    return PortOf(descriptor, getpeername);
}

// The calling thread's id in the kernel, for InPoll.
inline pid_t KernelThreadId()
{
    return pid_t(syscall(SYS_gettid));
}

// Thread `thread` of this process sleeps in poll(), where the engine waits for events; a
// running thread, or one that finds something ready at once, does not.
inline bool InPoll(pid_t thread)
{
    std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return bool(call >> number) && (number == SYS_poll || number == SYS_ppoll);
}

// Calls process (one ProcessEvents call and its report) until done accepts a report or
// limit has passed; the reports of either ProcessEvents form.
template <class Reported>
bool ProcessReportsUntil(TcpSocket& engine, Reported (*process)(TcpSocket&),
                         const std::function<bool(const Reported&)>& done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
        if (done(process(engine)))
            return true;
    return false;
}

// One ProcessEvents report.
struct Report {
    uint32_t Result = 0;
    uint32_t Events = 0;
    uint32_t PeerIp = 0;
    SocketHandle Socket = 0;
    MemoryBuffer* RecvMemory = nullptr;
    uint32_t BytesReceived = 0;
    uint32_t BytesSent = 0;
};

inline Report Process(TcpSocket& engine)
{
    Report r;
    r.Result = engine.ProcessEvents(r.Events, r.PeerIp, r.Socket, r.RecvMemory, r.BytesReceived, r.BytesSent);
    return r;
}

// Calls ProcessEvents until `done` accepts a report or the time runs out; the engine must
// have been given a finite wait time-out, so that the loop cannot hang.
inline bool ProcessUntil(TcpSocket& engine, const std::function<bool(const Report&)>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    return ProcessReportsUntil(engine, Process, done, limit);
}

// A server engine on a free port with one accepted client.
struct ServerWithClient {
    TcpSocket Engine;
    uint16_t Port = FreePort();
    Fd Client;
    SocketHandle Accepted = 0;

    explicit ServerWithClient(uint32_t waitTimeoutMs = 5000, int32_t idleSeconds = 0)
    {
        if (Engine.Listen(Loopback(), Port, waitTimeoutMs, idleSeconds) != 0)
            return;
        Client = ConnectToLoopback(Port);
        const Report accepted = Process(Engine);
        if (accepted.Events == FD_ACCEPT)
            Accepted = accepted.Socket;
    }
};

}  // namespace TestPeers
