// TcpSocket: set-up, teardown, the clock and the queries. The event loop is in
// EventLoop.cpp, sending in Sending.cpp.
#include "engine/TcpSocket.h"

#include "engine/ConnectionTable.h"
#include "engine/EngineSync.h"
#include "engine/FairWait.h"
#include "engine/platform/Clock.h"
#include "engine/platform/LocalAddresses.h"
#include "engine/platform/Sockets.h"

#include <vector>

static_assert(TcpSocket::InfiniteWait == Platform::InfiniteWait);

struct TcpSocket::Parts {
    ConnectionTable Table;
    EngineSync Sync;
    FairWait Wait;
};

TcpSocket::TcpSocket() : Own(std::make_unique<Parts>()), Table(Own->Table), Sync(Own->Sync), Wait(Own->Wait) {}

TcpSocket::~TcpSocket()
{
    if (Initialized)
        Close();
}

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

uint64_t TcpSocket::TickCount64()
{
    const uint32_t tick = Ticks != nullptr ? Ticks() : Platform::TickCount32();
    if (tick < LastTick)
        ++TickWraps;
    LastTick = tick;
    return (uint64_t(TickWraps) << 32) + tick;
}

uint32_t TcpSocket::CreateSocket()
{
    if (const uint32_t error = Initialize())
        return error;
    if (Table.Count.load() != 0)
        return WSAEISCONN;
    SocketHandle socket = 0;
    if (const uint32_t error = Platform::OpenTcpSocket(socket))
        return error;
    ConnectionEntry* entry = nullptr;
    return Table.AddSocket(socket, entry);
}

uint32_t TcpSocket::Listen(uint32_t bindIp, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds)
{
    if (maxIdleSeconds < 0 || maxIdleSeconds > MaxIdleSecondsLimit)
        return WSA_INVALID_PARAMETER;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (const uint32_t error = CreateSocket())
        return error;
    uint32_t error = Platform::BindSocket(Table.EventAt(0), bindIp, port);
    if (error == 0)
        error = Platform::ListenSocket(Table.EventAt(0), 64);
    if (error != 0) {
        Table.RemoveAll();
        return error;
    }
    Platform::ReserveDescriptors(Table.EventAt(0), DescriptorReserve);
    Table.SetRole(StateServer);
    AcceptPaused = false;
    MaxIdleMs = uint64_t(maxIdleSeconds) * 1000;
    WaitTimeoutMs = waitTimeoutMs;
    return 0;
}

uint32_t TcpSocket::ConnectTo(uint32_t serverIp, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds)
{
    if (maxIdleSeconds < 0 || maxIdleSeconds > MaxIdleSecondsLimit)
        return WSA_INVALID_PARAMETER;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (const uint32_t error = CreateSocket())
        return error;
    const uint32_t error = Platform::StartConnect(Table.EventAt(0), serverIp, port);
    if (error != 0 && error != WSAEWOULDBLOCK) {
        Table.RemoveAll();
        return error;
    }
    WaitTimeoutMs = waitTimeoutMs;
    Table.SetRole(StateClient);
    MaxIdleMs = uint64_t(maxIdleSeconds) * 1000;
    Table.Entries[0].LastActivity = TickCount64();
    Table.Entries[0].PeerIp = serverIp;
    return 0;
}

uint32_t TcpSocket::Close()
{
    if (Table.Count.load() == 0)
        return WSAENOTCONN;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    Table.RemoveAll();
    return 0;
}

uint32_t TcpSocket::GetState() const
{
    return Table.State();
}

uint32_t TcpSocket::GetSocketCount() const
{
    return Table.Count.load();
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
    return Platform::LocalPort(Table.EventAt(0), port);
}

uint32_t TcpSocket::GetConnectedSockets(SocketIpList& list)
{
    list.Clear();
    std::vector<ListedSocket> connections;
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
    for (uint32_t i = 0; i < count; ++i) {
        const ConnectionEntry& entry = Table.Entries[i];
        if (entry.IsOpenConnection())
            list.push_back({entry.Socket, entry.PeerIp, entry.Identity});
    }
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
    const ConnectionEntry& entry = Table.Entries[0];
    listener = {entry.Socket, entry.PeerIp, entry.Identity};
    return 0;
}
