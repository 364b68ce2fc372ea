// The engine's TLS on 127.0.0.1 against OpenSSL's own blocking connections in the same run.
// Receive: the engine as a client (ConnectTo with settings that trust the run's own
// certificate) takes 1 GiB that a blocking OpenSSL server writes in 64 KiB blocks, against
// a blocking SSL_read loop. Send: 1 MiB blocks through SendTo as engine_send offers them,
// against a blocking SSL_write loop, both to a blocking SSL_read peer. Handshakes: 62
// OpenSSL clients that connect at once, from the first connect to the 62nd accept, beside
// a blocking accept loop on threads. Idle memory: connections established and then left
// alone, TLS against plain in the same role, as heap in use per connection; the peers run
// in a child process, so that only the engine's side counts.
// The runs alternate so that the machine's drift hits both alike; medians are reported.
#include "bench/BenchSupport.h"
#include "bench/TlsSupport.h"
#include "engine/TcpSocket.h"
#include "tests/support/TestPeers.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Median;
using Bench::Tls::Certificate;
using Bench::Tls::Connection;

using Clock = std::chrono::steady_clock;

constexpr uint64_t TotalBytes = uint64_t(1) << 30;
constexpr uint32_t ServerBlock = 64 * 1024;
constexpr uint32_t SendBlock = 1 << 20;
constexpr int Rounds = 5;
constexpr auto RetryPause = std::chrono::microseconds(20);
constexpr int Clients = 62;
constexpr int MemoryRounds = 3;
constexpr uint32_t BurstBytes = 1 << 20;
// Short: the last call before an idle reading mostly finds nothing to do.
constexpr uint32_t IdleWaitMs = 10;

double MegabytesPerSecond(Clock::time_point start, Clock::time_point end)
{
    return double(TotalBytes) / 1e6 / std::chrono::duration<double>(end - start).count();
}

// What the run shares: its certificate and OpenSSL's contexts for both ends.
struct Setup {
    Certificate Cert;
    Bench::Tls::Context Server = Cert.ServerContext();
    Bench::Tls::Context Client = Cert.ClientContext();

    TlsClientSettings EngineClient() const
    {
        TlsClientSettings settings;
        settings.CaFile = Cert.CertificatePath;
        return settings;
    }
};

// Processes until `done` accepts a report; a report with an error ends the benchmark.
void ProcessUntil(TcpSocket& engine, const char* what, const std::function<bool(const TestPeers::Report&)>& done)
{
    bool failed = false;
    uint32_t error = 0;
    const bool reached = TestPeers::ProcessUntil(
        engine,
        [&](const TestPeers::Report& r) {
            if (r.Result != 0 && r.Result != ERROR_TIMEOUT) {
                failed = true;
                error = r.Result;
                return true;
            }
            return done(r);
        },
        std::chrono::seconds(60));
    if (!reached || failed)
        Fail(what, error);
}

// ---- Receive ----

// Accepts one connection, writes TotalBytes in ServerBlock SSL_writes, sends close_notify
// and waits for the client's end.
std::thread StartTlsWriter(const TestPeers::Fd& listener, SSL_CTX* context)
{
    return std::thread([&listener, context] {
        Connection connection = Connection::Accept(listener, context);
        if (!connection)
            Fail("the writer's handshake", 0);
        const std::vector<char> block(ServerBlock, 'x');
        for (uint64_t sent = 0; sent < TotalBytes; sent += ServerBlock)
            if (!connection.WriteAll(block.data(), block.size()))
                Fail("SSL_write", 0);
        connection.Shutdown();
        connection.ReadToEnd();
    });
}

// The clock runs from the handshake's end (FD_CONNECT) to the last byte.
double EngineReceive(const Setup& setup)
{
    uint16_t port = 0;
    TestPeers::Fd listener = TestPeers::ListenOnLoopback(port);
    if (!listener)
        Fail("listen", 0);
    std::thread writer = StartTlsWriter(listener, setup.Server.get());
    TcpSocket engine;
    if (const uint32_t error = engine.ConnectTo(NetAddress::V4(TestPeers::Loopback()), port, 1000, 0,
                                                setup.EngineClient()))
        Fail("ConnectTo", error);
    uint64_t received = 0;
    Clock::time_point start{};
    ProcessUntil(engine, "engine receive", [&](const TestPeers::Report& r) {
        if (r.Events & FD_CONNECT)
            start = Clock::now();
        received += r.BytesReceived;
        if (r.RecvMemory != nullptr)
            r.RecvMemory->RemoveFront(r.RecvMemory->Length());
        return received >= TotalBytes || (r.Events & FD_CLOSE);
    });
    const Clock::time_point end = Clock::now();
    engine.Close();
    writer.join();
    if (received != TotalBytes)
        Fail("engine receive count", uint32_t(received));
    return MegabytesPerSecond(start, end);
}

// A blocking SSL_read loop with the engine's 64 KiB reads; the clock as for the engine.
double RawReceive(const Setup& setup)
{
    uint16_t port = 0;
    TestPeers::Fd listener = TestPeers::ListenOnLoopback(port);
    if (!listener)
        Fail("listen", 0);
    std::thread writer = StartTlsWriter(listener, setup.Server.get());
    Connection connection = Connection::Connect(port, setup.Client.get());
    if (!connection)
        Fail("the reader's handshake", 0);
    const Clock::time_point start = Clock::now();
    std::vector<char> buffer(RecvScratchSize);
    uint64_t received = 0;
    size_t got = 0;
    while (received < TotalBytes && SSL_read_ex(connection.Get(), buffer.data(), buffer.size(), &got) == 1)
        received += got;
    const Clock::time_point end = Clock::now();
    connection.Shutdown();
    writer.join();
    if (received != TotalBytes)
        Fail("raw receive count", uint32_t(received));
    return MegabytesPerSecond(start, end);
}

// ---- Send ----

// The reading peer: accepts one TLS connection and reads TotalBytes as fast as it can; then
// waits for the sender's end.
class TlsReader {
public:
    explicit TlsReader(SSL_CTX* context) : Listener(TestPeers::ListenOnLoopback(Port))
    {
        if (!Listener)
            Fail("listen", 0);
        Thread = std::thread([this, context] { Run(context); });
    }
    ~TlsReader() { Thread.join(); }
    TlsReader(const TlsReader&) = delete;
    TlsReader& operator=(const TlsReader&) = delete;

    uint16_t GetPort() const { return Port; }
    // The time of the last byte, once it has come.
    Clock::time_point LastByte() { return Last.get_future().get(); }

private:
    void Run(SSL_CTX* context)
    {
        Connection connection = Connection::Accept(Listener, context);
        if (!connection)
            Fail("the reader's handshake", 0);
        std::vector<char> buffer(256 * 1024);
        uint64_t received = 0;
        size_t got = 0;
        while (received < TotalBytes && SSL_read_ex(connection.Get(), buffer.data(), buffer.size(), &got) == 1)
            received += got;
        if (received != TotalBytes)
            Fail("reader count", uint32_t(received));
        Last.set_value(Clock::now());
        connection.ReadToEnd();
    }

    uint16_t Port = 0;
    TestPeers::Fd Listener;
    std::promise<Clock::time_point> Last;
    std::thread Thread;
};

// The clock runs from the first block offered to the peer's last byte.
double EngineSend(const Setup& setup, const std::vector<uint8_t>& block)
{
    TlsReader reader(setup.Server.get());
    TcpSocket engine;
    if (const uint32_t error = engine.ConnectTo(NetAddress::V4(TestPeers::Loopback()), reader.GetPort(), 1000, 0,
                                                setup.EngineClient()))
        Fail("ConnectTo", error);
    // The event loop ends when the engine is closed (10057).
    std::thread loop([&engine] {
        for (;;) {
            const TestPeers::Report r = TestPeers::Process(engine);
            if (r.Result == WSAENOTCONN)
                return;
            if (r.Result != 0 && r.Result != ERROR_TIMEOUT)
                Fail("ProcessEvents", r.Result);
        }
    });
    if (!TestPeers::WaitUntil([&] { return (engine.GetState() & StateConnected) != 0; }))
        Fail("the engine's handshake", 0);
    SocketIpList list(64, 64);
    if (engine.GetConnectedSockets(list) != 0 || list.Count() != 1)
        Fail("connect", 0);
    const SocketHandle socket = list.SocketAt(0);

    const Clock::time_point start = Clock::now();
    for (uint64_t sent = 0; sent < TotalBytes;) {
        const uint32_t result = engine.SendTo(socket, block.data(), SendBlock);
        if (result == WSA_IO_PENDING) {
            std::this_thread::sleep_for(RetryPause);
            continue;
        }
        if (result != 0 && result != WSAEWOULDBLOCK)
            Fail("SendTo", result);
        sent += SendBlock;
    }
    const Clock::time_point end = reader.LastByte();
    engine.Close();
    loop.join();
    return MegabytesPerSecond(start, end);
}

double RawSend(const Setup& setup, const std::vector<uint8_t>& block)
{
    TlsReader reader(setup.Server.get());
    Connection connection = Connection::Connect(reader.GetPort(), setup.Client.get());
    if (!connection)
        Fail("the writer's handshake", 0);
    const Clock::time_point start = Clock::now();
    for (uint64_t sent = 0; sent < TotalBytes; sent += SendBlock)
        if (!connection.WriteAll(block.data(), SendBlock))
            Fail("SSL_write", 0);
    const Clock::time_point end = reader.LastByte();
    connection.Shutdown();
    return MegabytesPerSecond(start, end);
}

// ---- Handshakes ----

// Client threads that wait for the word, then connect at once and run their handshakes;
// each then waits for the server's end. The first connect's time is kept.
class HandshakeClients {
public:
    HandshakeClients(uint16_t port, SSL_CTX* context)
    {
        for (int i = 0; i < Clients; ++i)
            Threads.emplace_back([this, port, context] {
                Go.wait(false);
                const Clock::rep now = Clock::now().time_since_epoch().count();
                Clock::rep first = FirstConnect.load();
                while (now < first && !FirstConnect.compare_exchange_weak(first, now)) {
                }
                Connection connection = Connection::Connect(port, context);
                if (!connection)
                    Fail("a client's handshake", 0);
                connection.ReadToEnd();
            });
    }
    ~HandshakeClients()
    {
        for (std::thread& thread : Threads)
            thread.join();
    }
    HandshakeClients(const HandshakeClients&) = delete;
    HandshakeClients& operator=(const HandshakeClients&) = delete;

    void Start()
    {
        Go.store(true);
        Go.notify_all();
    }
    Clock::time_point First() const { return Clock::time_point(Clock::duration(FirstConnect.load())); }

private:
    std::atomic<bool> Go{false};
    std::atomic<Clock::rep> FirstConnect{Clock::duration::max().count()};
    std::vector<std::thread> Threads;
};

double Milliseconds(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// A blocking accept loop on threads: each takes the listener's next connection and runs
// its handshake; the clock stops at the 62nd handshake's end.
double RawHandshakes(const Setup& setup)
{
    uint16_t port = 0;
    TestPeers::Fd listener = TestPeers::ListenOnLoopback(port, Clients);
    if (!listener)
        Fail("listen", 0);
    std::atomic<int> done{0};
    std::atomic<Clock::rep> last{0};
    std::vector<Connection> connections(Clients);
    HandshakeClients clients(port, setup.Client.get());
    std::vector<std::thread> servers;
    for (int i = 0; i < Clients; ++i)
        servers.emplace_back([&, i] {
            connections[size_t(i)] = Connection::Accept(listener, setup.Server.get());
            if (!connections[size_t(i)])
                Fail("a server's handshake", 0);
            if (done.fetch_add(1) + 1 == Clients)
                last.store(Clock::now().time_since_epoch().count());
        });
    clients.Start();
    for (std::thread& server : servers)
        server.join();
    for (Connection& connection : connections)
        connection.Shutdown();
    connections.clear();  // the clients' reads end
    return Milliseconds(clients.First(), Clock::time_point(Clock::duration(last.load())));
}

// A server engine with the run's certificate, TLS or plain; 0 or Listen's error.
uint32_t ListenOnFreePort(TcpSocket& engine, const Setup& setup, bool tls, uint16_t& port, uint32_t waitTimeoutMs)
{
    TlsServerSettings settings;
    settings.CertificateFile = setup.Cert.CertificatePath;
    settings.KeyFile = setup.Cert.KeyPath;
    uint32_t error = WSAEADDRINUSE;
    for (int attempt = 0; attempt < 20 && error == WSAEADDRINUSE; ++attempt) {
        port = TestPeers::FreePort();
        const NetAddress bind = NetAddress::V4(TestPeers::Loopback());
        error = tls ? engine.Listen(bind, port, waitTimeoutMs, 0, AddressFamilies::Both, settings)
                    : engine.Listen(bind, port, waitTimeoutMs, 0);
    }
    return error;
}

// The engine as a TLS server with the run's certificate: the clock stops at the 62nd
// FD_ACCEPT, which comes as each handshake ends.
double EngineHandshakes(const Setup& setup)
{
    TcpSocket engine;
    uint16_t port = 0;
    if (const uint32_t error = ListenOnFreePort(engine, setup, true, port, 1000))
        Fail("Listen", error);
    HandshakeClients clients(port, setup.Client.get());
    int accepted = 0;
    clients.Start();
    ProcessUntil(engine, "accept", [&](const TestPeers::Report& r) {
        accepted += (r.Events & FD_ACCEPT) != 0;
        return accepted == Clients;
    });
    const Clock::time_point end = Clock::now();
    std::vector<TlsNote> notes;
    engine.TakeTlsNotes(notes);
    for (const TlsNote& note : notes)
        if (note.What == TlsNote::Kind::Failed)
            Fail(note.Reason.c_str(), note.Error);
    engine.Close();  // the clients' reads end
    return Milliseconds(clients.First(), end);
}

// ---- Idle memory ----

// The heap in use, every arena counted, mmapped blocks with it.
uint64_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A child process that serves `Clients` connections on a thread each, TLS or plain: after
// the handshake each writes BurstBytes when `burst` is set, then reads to the client's end.
// Forked while this process has no other thread; its port comes through a pipe.
pid_t StartServers(const Setup& setup, bool tls, bool burst, uint16_t& port)
{
    int ends[2];
    if (pipe(ends) != 0)
        Fail("pipe", 0);
    const pid_t child = fork();
    if (child < 0)
        Fail("fork", 0);
    if (child == 0) {
        close(ends[0]);
        uint16_t own = 0;
        TestPeers::Fd listener = TestPeers::ListenOnLoopback(own, Clients);
        if (write(ends[1], &own, sizeof own) != sizeof own)
            _exit(1);
        close(ends[1]);
        std::vector<std::thread> servers;
        for (int i = 0; i < Clients; ++i)
            servers.emplace_back([&] {
                const std::vector<char> block(BurstBytes, 'x');
                if (tls) {
                    Connection connection = Connection::Accept(listener, setup.Server.get());
                    if (connection && burst)
                        connection.WriteAll(block.data(), block.size());
                    connection.ReadToEnd();
                } else {
                    TestPeers::Fd connection = TestPeers::AcceptOne(listener);
                    if (burst)
                        send(connection.Get(), block.data(), block.size(), MSG_NOSIGNAL);
                    char buffer[16384];
                    while (recv(connection.Get(), buffer, sizeof buffer, 0) > 0) {
                    }
                }
            });
        for (std::thread& server : servers)
            server.join();
        _exit(0);
    }
    close(ends[1]);
    if (read(ends[0], &port, sizeof port) != sizeof port)
        Fail("the servers' port", 0);
    close(ends[0]);
    return child;
}

// Client engines, one connection each, established one after the other; with `burst` each
// has also received and sent BurstBytes. The heap's growth per connection from before the
// first engine was made to when all are idle. (The resident set says little here: the
// rounds before have left the allocator pages enough.)
double IdleClients(const Setup& setup, bool tls, bool burst)
{
    uint16_t port = 0;
    const pid_t child = StartServers(setup, tls, burst, port);
    const std::vector<uint8_t> block(BurstBytes, 0x5A);
    const uint64_t heapBefore = HeapInUse();
    std::vector<std::unique_ptr<TcpSocket>> engines;
    for (int i = 0; i < Clients; ++i) {
        TcpSocket& engine = *engines.emplace_back(std::make_unique<TcpSocket>());
        const NetAddress server = NetAddress::V4(TestPeers::Loopback());
        const uint32_t error = tls ? engine.ConnectTo(server, port, IdleWaitMs, 0, setup.EngineClient())
                                   : engine.ConnectTo(server, port, IdleWaitMs, 0);
        if (error != 0)
            Fail("ConnectTo", error);
        SocketHandle socket = 0;
        uint32_t received = 0;
        ProcessUntil(engine, "connect", [&](const TestPeers::Report& r) {
            if (r.Events & FD_CONNECT)
                socket = r.Socket;
            received += r.BytesReceived;
            if (r.RecvMemory != nullptr)
                r.RecvMemory->RemoveFront(r.RecvMemory->Length());
            return socket != 0 && (!burst || received >= BurstBytes);
        });
        if (burst) {
            const uint32_t sent = engine.SendTo(socket, block.data(), BurstBytes);
            if (sent != 0 && sent != WSAEWOULDBLOCK)
                Fail("SendTo", sent);
            bool pending = sent != 0;
            while (pending) {
                ProcessUntil(engine, "send", [](const TestPeers::Report& r) { return (r.Events & FD_WRITE) != 0; });
                engine.GetSendPending(socket, pending);
            }
        }
        // The next call shrinks receive memory that grew past LargeRecvMemory, as an idle
        // connection's next event would.
        TestPeers::Process(engine);
    }
    const double perConnection = (double(HeapInUse()) - double(heapBefore)) / Clients;
    for (auto& engine : engines)
        engine->Close();
    engines.clear();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("the servers' end", uint32_t(status));
    return perConnection;
}

// A child process with `Clients` client threads, TLS or plain: each connects, writes
// BurstBytes when `burst` is set and reads to the server's end. Forked while this process
// has no other thread.
pid_t StartClients(const Setup& setup, bool tls, bool burst, uint16_t port)
{
    const pid_t child = fork();
    if (child < 0)
        Fail("fork", 0);
    if (child != 0)
        return child;
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&] {
            const std::vector<char> block(BurstBytes, 'x');
            if (tls) {
                Connection connection = Connection::Connect(port, setup.Client.get());
                if (connection && burst)
                    connection.WriteAll(block.data(), block.size());
                connection.ReadToEnd();
            } else {
                TestPeers::Fd connection = TestPeers::ConnectToLoopback(port);
                if (burst)
                    send(connection.Get(), block.data(), block.size(), MSG_NOSIGNAL);
                char buffer[16384];
                while (recv(connection.Get(), buffer, sizeof buffer, 0) > 0) {
                }
            }
        });
    for (std::thread& client : clients)
        client.join();
    _exit(0);
}

// One server engine with `Clients` connections; with `burst` each has also received and
// sent BurstBytes. The heap's growth per connection from after Listen (a TLS server's
// certificate is the server's, not a connection's) to when all are idle.
double IdleServer(const Setup& setup, bool tls, bool burst)
{
    TcpSocket engine;
    uint16_t port = 0;
    if (const uint32_t error = ListenOnFreePort(engine, setup, tls, port, IdleWaitMs))
        Fail("Listen", error);
    std::vector<TlsNote> notes;
    engine.TakeTlsNotes(notes);
    const uint64_t heapBefore = HeapInUse();
    const pid_t child = StartClients(setup, tls, burst, port);
    std::vector<SocketHandle> sockets;
    uint64_t received = 0;
    ProcessUntil(engine, "accept", [&](const TestPeers::Report& r) {
        if (r.Events & FD_ACCEPT)
            sockets.push_back(r.Socket);
        received += r.BytesReceived;
        if (r.RecvMemory != nullptr)
            r.RecvMemory->RemoveFront(r.RecvMemory->Length());
        return sockets.size() == size_t(Clients) && (!burst || received >= uint64_t(BurstBytes) * Clients);
    });
    if (burst) {
        const std::vector<uint8_t> block(BurstBytes, 0x5A);
        for (const SocketHandle socket : sockets) {
            const uint32_t sent = engine.SendTo(socket, block.data(), BurstBytes);
            if (sent != 0 && sent != WSAEWOULDBLOCK)
                Fail("SendTo", sent);
        }
        for (bool pending = true; engine.GetSendPending(0, pending) == 0 && pending;)
            TestPeers::Process(engine);
    }
    TestPeers::Process(engine);  // shrinks the receive memory, as for the clients
    engine.TakeTlsNotes(notes);
    const double perConnection = (double(HeapInUse()) - double(heapBefore)) / Clients;
    engine.Close();
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("the clients' end", uint32_t(status));
    return perConnection;
}

void PrintMemory(const Setup& setup, const char* role, double (*idle)(const Setup&, bool, bool), bool burst)
{
    idle(setup, true, burst);  // OpenSSL's and the allocator's first-use costs are not a connection's
    idle(setup, false, burst);
    std::vector<double> tls, plain;
    for (int round = 0; round < MemoryRounds; ++round) {
        tls.push_back(idle(setup, true, burst));
        plain.push_back(idle(setup, false, burst));
    }
    const double t = Median(tls) / 1024, p = Median(plain) / 1024;
    std::printf("idle memory, %d %s connections %s: heap in use per connection TLS %.1f KiB, plain %.1f KiB, TLS "
                "more %.1f KiB (goal <= 64 KiB)\n",
                Clients, role, burst ? "after 1 MiB each way" : "after the handshake", t, p, t - p);
    std::fflush(stdout);
}

}  // namespace

int main()
{
    const Setup setup;
    // Before any thread: the idle figures fork their peers.
    PrintMemory(setup, "client", IdleClients, false);
    PrintMemory(setup, "client", IdleClients, true);
    PrintMemory(setup, "server", IdleServer, false);
    PrintMemory(setup, "server", IdleServer, true);

    std::vector<double> engine, raw;
    for (int round = 0; round < Rounds; ++round) {
        engine.push_back(EngineReceive(setup));
        raw.push_back(RawReceive(setup));
    }
    double e = Median(engine), r = Median(raw);
    std::printf("TLS receive 1 peer, 64 KiB SSL_writes: engine client %.0f MB/s, blocking SSL_read %.0f MB/s, ratio "
                "%.2f (goal >= 0.8)\n",
                e, r, e / r);
    std::fflush(stdout);

    const std::vector<uint8_t> block(SendBlock, 0x5A);
    engine.clear();
    raw.clear();
    for (int round = 0; round < Rounds; ++round) {
        engine.push_back(EngineSend(setup, block));
        raw.push_back(RawSend(setup, block));
    }
    e = Median(engine);
    r = Median(raw);
    std::printf("TLS send 1 MiB blocks to 1 peer: engine SendTo %.0f MB/s, blocking SSL_write %.0f MB/s, ratio %.2f "
                "(goal >= 0.8)\n",
                e, r, e / r);
    std::fflush(stdout);

    engine.clear();
    raw.clear();
    for (int round = 0; round < Rounds; ++round) {
        engine.push_back(EngineHandshakes(setup));
        raw.push_back(RawHandshakes(setup));
    }
    std::printf("TLS %d clients at once, first connect to last accept: engine server %.1f ms (goal <= 2000 ms), "
                "blocking accept loop on threads %.1f ms, ratio %.2f\n",
                Clients, Median(engine), Median(raw), Median(engine) / Median(raw));
    return 0;
}
