// TcpSocket: set-up, teardown, the clock and the queries. The event loop is in
// EventLoop.cpp, sending in Sending.cpp.
#include "engine/TcpSocket.h"

#include "engine/ConnectionTable.h"
#include "engine/EngineSync.h"
#include "engine/FairWait.h"
#include "engine/NameConnect.h"
#include "engine/platform/Clock.h"
#include "engine/platform/LocalAddresses.h"
#include "engine/platform/Sockets.h"
#include "engine/tls/TlsContext.h"
#include "engine/tls/TlsSession.h"

#include <vector>

static_assert(TcpSocket::InfiniteWait == Platform::InfiniteWait);

struct TcpSocket::Parts {
    ConnectionTable Table;
    EngineSync Sync;
    FairWait Wait;
    NameConnect Names;  // last: its lookups' threads end before the timer they wake goes
};

// Own has to be initialised before the four references, which bind to members of the Parts it
// points to.
TcpSocket::TcpSocket()
    : Own(std::make_unique<Parts>()), Table(Own->Table), Sync(Own->Sync), Wait(Own->Wait), Names(Own->Names)
{
}

TcpSocket::~TcpSocket()
{
    if (Initialized)
        Close();
}

// Has a mutex of its own because it is reached both with the engine's lock held, through
// CreateSocket, and without it, from GetLocalIPs. A failed start leaves Initialized false, so the
// next call tries again.
uint32_t TcpSocket::Initialize()
{
    std::lock_guard<std::mutex> lock(InitializeLock);
    if (Initialized)
        return 0;
    if (const uint32_t error = Platform::StartNetworking())
        return error;
    RecvScratch.reset(new uint8_t[RecvScratchSize]);
    Initialized = true;
    return 0;
}

// Widens the 32-bit tick by counting its wraps: after 0xFFFFFFF0, a tick of 0x10 makes TickWraps 1
// and the result 0x100000010, 32 later. It must be called at least once per wrap, about 49.7 days
// of milliseconds, or a wrap goes uncounted. Each call changes LastTick and TickWraps, so call it
// with the engine's lock held.
uint64_t TcpSocket::TickCount64()
{
    const uint32_t tick = Ticks != nullptr ? Ticks() : Platform::TickCount32();
    if (tick < LastTick)
        ++TickWraps;
    LastTick = tick;
    return (uint64_t(TickWraps) << 32) + tick;
}

uint32_t TcpSocket::CreateSocket(NetAddress::Family family)
{
    if (const uint32_t error = Initialize())
        return error;
    // One role at a time: a listener, a connection or a name connect still under way has to be
    // closed first. The table is therefore empty here, and the callers find their new socket at
    // index 0.
    if (Table.Count.load() != 0 || NameConnecting.load())
        return WSAEISCONN;
    SocketHandle socket = 0;
    if (const uint32_t error = Platform::OpenTcpSocket(family, socket))
        return error;
    ConnectionEntry* entry = nullptr;
    return Table.AddSocket(socket, entry);
}

uint32_t TcpSocket::OpenListener(const NetAddress& bind, uint16_t port, bool ipv6Only)
{
    if (const uint32_t error = CreateSocket(bind.Kind))
        return error;
    uint32_t error = Platform::BindSocket(Table.EventAt(0), bind, port, ipv6Only);
    if (error == 0)
        error = Platform::ListenSocket(Table.EventAt(0), 64);
    if (error != 0) {
        // Emptying the table also lets StartListen try again with IPv4, since CreateSocket refuses
        // while an entry is left.
        Table.RemoveAll();
        return error;
    }
    Table.Entries[0].Listener = true;
    return 0;
}

uint32_t TcpSocket::Listen(const NetAddress& bind, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                          AddressFamilies families)
{
    if (maxIdleSeconds < 0 || maxIdleSeconds > MaxIdleSecondsLimit)
        return WSA_INVALID_PARAMETER;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    return StartListen(bind, port, waitTimeoutMs, maxIdleSeconds, families, nullptr);
}

uint32_t TcpSocket::Listen(const NetAddress& bind, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                          AddressFamilies families, const TlsServerSettings& tls)
{
    if (maxIdleSeconds < 0 || maxIdleSeconds > MaxIdleSecondsLimit)
        return WSA_INVALID_PARAMETER;
    std::shared_ptr<TlsContext> context;
    std::string reason;
    TlsNote serving;
    const uint32_t made = TlsContext::MakeServer(tls, bind, context, reason, serving);  // no lock: a key is made
    LockGuard lock;  // the loop may be ending on another thread
    // Both outcomes wait for the lock because the notes are shared with the loop. When making the
    // context and taking the lock both fail, the context's error is the one returned.
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return made != 0 ? made : error;
    if (made != 0) {
        if (!reason.empty())
            NoteTlsFailure(0, NetAddress{}, made, std::move(reason));
        return made;
    }
    if (const uint32_t error = StartListen(bind, port, waitTimeoutMs, maxIdleSeconds, families, std::move(context)))
        return error;
    // Queued only once the listener is open, so a failed bind announces nothing.
    TlsNotes.push_back(std::move(serving));
    return 0;
}

// Shared by the plain and the TLS Listen; the caller holds the engine's lock and has checked
// maxIdleSeconds.
uint32_t TcpSocket::StartListen(const NetAddress& bind, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                                AddressFamilies families, std::shared_ptr<TlsContext> tls)
{
    const bool ipv6Only = families == AddressFamilies::V6Only;
    uint32_t error = OpenListener(bind, port, ipv6Only);
    // Only a bind to :: falls back, to 0.0.0.0. A specific IPv6 address or V6Only returns the
    // error, as IPv4 could not serve what was asked.
    if (IsFamilyUnavailable(error) && bind.IsV6() && bind.IsAny() && !ipv6Only)
        error = OpenListener(NetAddress::V4(0), port, false);  // every address the system has is IPv4
    if (error != 0)
        return error;
    Platform::ReserveDescriptors(Table.EventAt(0), DescriptorReserve);
    // The settings change only after the listener is open, so a failed call leaves them as they
    // were. A plain listen passes a null context, which clears one left from before.
    Table.SetRole(StateServer);
    AcceptPaused = false;
    MaxIdleMs = uint64_t(maxIdleSeconds) * 1000;
    WaitTimeoutMs = waitTimeoutMs;
    ServerTls = std::move(tls);
    return 0;
}

uint32_t TcpSocket::Listen(uint32_t bindIp, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds)
{
    return Listen(NetAddress::V4(bindIp), port, waitTimeoutMs, maxIdleSeconds);
}

uint32_t TcpSocket::ConnectTo(const NetAddress& server, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds)
{
    return StartConnect(server, port, waitTimeoutMs, maxIdleSeconds, nullptr);
}

uint32_t TcpSocket::ConnectTo(const NetAddress& server, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                              const TlsClientSettings& tls)
{
    std::unique_ptr<TlsSession> session;
    // The session is made before the lock is taken and a socket opened, so settings that fail
    // leave nothing to undo.
    if (const uint32_t error = MakeTlsSession(tls, server, tls.ServerName, session))
        return error;
    return StartConnect(server, port, waitTimeoutMs, maxIdleSeconds, std::move(session));
}

uint32_t TcpSocket::StartConnect(const NetAddress& server, uint16_t port, uint32_t waitTimeoutMs,
                                 int32_t maxIdleSeconds, std::unique_ptr<TlsSession> tls)
{
    if (maxIdleSeconds < 0 || maxIdleSeconds > MaxIdleSecondsLimit)
        return WSA_INVALID_PARAMETER;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (const uint32_t error = CreateSocket(server.Kind))
        return error;
    const uint32_t error = Platform::StartConnect(Table.EventAt(0), server, port);
    // WSAEWOULDBLOCK is the normal answer of a non-blocking connect. A return of 0 from this
    // method thus means the connect has started, not that the peer has answered.
    if (error != 0 && error != WSAEWOULDBLOCK) {
        Table.RemoveAll();
        return error;
    }
    WaitTimeoutMs = waitTimeoutMs;
    Table.SetRole(StateClient);
    MaxIdleMs = uint64_t(maxIdleSeconds) * 1000;
    // Idle time counts from the start of the connect; without this the entry would have no real
    // time to measure from.
    Table.Entries[0].LastActivity = TickCount64();
    NetAddress peer = server;
    // The port argument wins over whatever port the server address carries, so the recorded peer
    // is the one connected to.
    peer.Port = port;
    Table.Entries[0].SetPeer(peer);
    Table.AttachTls(Table.Entries[0], std::move(tls));
    return 0;
}

uint32_t TcpSocket::ConnectTo(uint32_t serverIp, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds)
{
    return ConnectTo(NetAddress::V4(serverIp), port, waitTimeoutMs, maxIdleSeconds);
}

void TcpSocket::TakeTlsNotes(std::vector<TlsNote>& notes)
{
    notes.clear();
    // Swapping hands over each note once and leaves the caller's emptied vector to collect the
    // next ones.
    notes.swap(TlsNotes);
}

// Socket 0 with an empty peer stands for a failure that belongs to no connection, as when Listen
// cannot make its context.
void TcpSocket::NoteTlsFailure(SocketHandle socket, const NetAddress& peer, uint32_t error, std::string reason)
{
    TlsNote note;
    note.What = TlsNote::Kind::Failed;
    note.Socket = socket;
    note.Peer = peer;
    note.Error = error;
    note.Reason = std::move(reason);
    char text[256];
    if (note.Reason.empty() && ExplainError(error, text, sizeof text))
        note.Reason = text;  // the socket failed, not TLS: the system's own words
    TlsNotes.push_back(std::move(note));
}

uint32_t TcpSocket::Close()
{
    // The count includes a name connect under way, so Close also cancels one that has no table
    // entry yet. With nothing open it returns without taking the lock.
    if (GetSocketCount() == 0)
        return WSAENOTCONN;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    // Ended before the table is emptied and under the same hold of the lock, so no winning attempt
    // can enter the table after RemoveAll.
    EndNameConnect();
    Table.RemoveAll();  // our close_notify to each TLS connection that has come up
    ServerTls.reset();
    return 0;
}

uint32_t TcpSocket::GetState() const
{
    return Table.State();
}

uint32_t TcpSocket::GetSocketCount() const
{
    // The winner enters the table before the name connect ends: never 0 in between.
    return Table.Count.load() + (NameConnecting.load() ? 1 : 0);
}

bool TcpSocket::SyncCreated() const
{
    return Sync.IsCreated();
}

uint32_t TcpSocket::GetLocalIPs(SocketIpList& list)
{
    list.Clear();
    if (const uint32_t error = Initialize())
        return error;
    char name[500];
    if (const uint32_t error = Platform::GetHostName(name, sizeof name))
        return error;
    std::vector<uint32_t> addresses;
    if (const uint32_t error = Platform::ResolveIPv4Addresses(name, addresses))
        return error;
    // The addresses belong to no socket, so the handle half of the list is filled with 0 to keep
    // both arrays the same length.
    for (const uint32_t address : addresses)
        list.Add(0, address);
    return list.Count() == 0 ? WSAENETDOWN : 0;
}

uint32_t TcpSocket::GetLocalAddresses(std::vector<NetAddress>& list)
{
    return Platform::ListLocalAddresses(list);
}

uint32_t TcpSocket::GetListenPort(uint16_t& port)
{
    port = 0;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (!Table.HasListener())
        return WSAEINVAL;
    // Asked of the socket itself, so a listener opened on port 0 reports the port the system
    // chose.
    return Platform::LocalPort(Table.EventAt(0), port);
}

uint32_t TcpSocket::GetConnectedSockets(SocketIpList& list)
{
    list.Clear();
    std::vector<ListedSocket> connections;
    // ListConnections takes the lock. It clears its list before that, so on an error this one
    // comes back empty as well.
    const uint32_t error = ListConnections(connections);
    for (const ListedSocket& connection : connections)
        list.Add(connection.Socket, connection.PeerIp);
    return error;
}

uint32_t TcpSocket::ListConnections(std::vector<ListedSocket>& list)
{
    list.clear();
    list.reserve(MaxConnections);  // no allocation while the loop is held up
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    const uint32_t count = Table.Count.load();
    // Read once under the lock, so all the idle times in the list refer to the same moment.
    const uint64_t now = TickCount64();
    for (uint32_t i = 0; i < count; ++i) {
        const ConnectionEntry& entry = Table.Entries[i];
        if (!entry.IsOpenConnection())
            continue;
        // Idle time is now less the last activity: 5000 and 4200 give 800. The comparison keeps
        // the unsigned subtraction from wrapping to a huge value. The last field tells whether a
        // remainder of a send still waits.
        list.push_back({entry.Socket, entry.PeerIp, entry.Identity, entry.Peer,
                        now > entry.LastActivity ? now - entry.LastActivity : 0, entry.SendBuffer != nullptr});
    }
    return 0;
}

// Starts the end of a connection but leaves its entry in the table. From here on SendTo answers
// WSAESHUTDOWN, and GetSendPending no longer counts a remainder.
uint32_t TcpSocket::CloseConnection(SocketHandle socket, uint64_t identity)
{
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    const int index = Table.Find(socket);
    // An identity of 0 accepts whichever connection has the handle. Any other value must match,
    // since the system may give a closed socket's handle to a later connection.
    if (index < 0 || !Table.Entries[index].IsOpenConnection() ||
        (identity != 0 && Table.Entries[index].Identity != identity))
        return WSA_INVALID_PARAMETER;
    ConnectionEntry& entry = Table.Entries[index];
    // Has to come before the shutdown, after which the socket can send nothing more.
    if (entry.Tls)
        entry.Tls->SendCloseNotify(Table.EventAt(uint32_t(index)));
    entry.ShutDown = true;
    Platform::ShutdownSocket(Table.EventAt(uint32_t(index)));
    return 0;
}

uint32_t TcpSocket::GetListener(ListedSocket& listener)
{
    listener = {};
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (!Table.HasListener())
        return WSAEINVAL;
    // The listener is the first socket opened into an empty table, so its entry is 0.
    const ConnectionEntry& entry = Table.Entries[0];
    listener = {entry.Socket, entry.PeerIp, entry.Identity, entry.Peer};
    return 0;
}
