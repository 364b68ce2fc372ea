// TcpSocket's event loop: the call of the fair wait (FairWait.cpp), event handling, the
// accept condition and the idle supervision.
#include "engine/TcpSocket.h"

#include "engine/ConnectionTable.h"
#include "engine/EngineSync.h"
#include "engine/FairWait.h"
#include "engine/platform/Sockets.h"

uint32_t TcpSocket::ProcessEvents(uint32_t& events, uint32_t& peerIp, SocketHandle& socket,
                                  MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    NetAddress peer;
    const uint32_t result = ProcessEvents(events, peer, socket, recvMemory, bytesReceived, bytesSent);
    peerIp = peer.V4Value();
    return result;
}

uint32_t TcpSocket::ProcessEvents(uint32_t& events, NetAddress& peer, SocketHandle& socket,
                                  MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    events = socket = bytesReceived = bytesSent = 0;
    peer = NetAddress{};
    recvMemory = nullptr;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForEvents(Sync))
        return error;
    // The caller has consumed the last report, so closed entries and the memory of
    // removed ones can go now, and memory it has emptied after a big message shrinks.
    if (LastRecvMemory != nullptr)
        ShrinkEmptied(*LastRecvMemory);
    LastRecvMemory = nullptr;
    Table.RemoveClosed();
    Table.FreeRetired();
    if (NameConnecting.load())
        return ProcessNameConnect(events, peer, socket, recvMemory, bytesReceived, bytesSent);
    if (Table.Count.load() == 0)
        return WSAENOTCONN;

    Table.Handles[0] = &Sync.Timer;
    const uint32_t timeoutMs = WaitTimeoutWhileAcceptPaused();
    if (const uint32_t error = ArmHandshakeLimits())
        return error;
    uint32_t waitError = 0;
    const uint32_t signalled = Wait.Next(Table.Handles, Table.Count.load() + 1, timeoutMs, waitError);
    if (signalled == FairWait::Failed)
        return waitError;

    uint32_t result = 0;
    if (signalled == FairWait::TimedOut)
        result = timeoutMs == WaitTimeoutMs ? ERROR_TIMEOUT : 0;  // else only the accept retry is due
    else if (signalled != 0)
        result = HandleSocketEvents(signalled - 1, events, peer, socket, recvMemory, bytesReceived, bytesSent);
    if (signalled == 0 || signalled == FairWait::TimedOut)
        if (const uint32_t expired = CheckHandshakeLimits(events, peer, socket))
            result = expired;  // a handshake past its limit is the report, not the time-out
    LastRecvMemory = recvMemory;
    const uint32_t idle = CheckIdleTimeouts();
    return idle != 0 ? idle : result;
}

uint32_t TcpSocket::HandleSocketEvents(uint32_t index, uint32_t& events, NetAddress& peer, SocketHandle& socket,
                                       MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    NetworkEvents network;
    if (const uint32_t error = Platform::EnumerateNetworkEvents(Table.EventAt(index), network)) {
        if (Table.Entries[index].AwaitsAccept()) {
            // A client the caller never had: its note alone tells of it.
            NoteTlsFailure(Table.Entries[index].Socket, Table.Entries[index].Peer, error, "");
            Table.Remove(index);
            return 0;
        }
        // The report names the client it concerns, so that a caller can end that one alone.
        if (!Table.Entries[index].Listener) {
            socket = Table.Entries[index].Socket;
            peer = Table.Entries[index].Peer;
        }
        Table.Remove(index);
        return error;
    }
    return HandleNetworkEvents(index, network, events, peer, socket, recvMemory, bytesReceived, bytesSent);
}

uint32_t TcpSocket::HandleNetworkEvents(uint32_t index, const NetworkEvents& network, uint32_t& events,
                                        NetAddress& peer, SocketHandle& socket, MemoryBuffer*& recvMemory,
                                        uint32_t& bytesReceived, uint32_t& bytesSent)
{
    if (Table.Entries[index].Tls)
        return HandleTlsEvents(index, network, events, peer, socket, recvMemory, bytesReceived, bytesSent);
    ConnectionEntry* entry = &Table.Entries[index];
    uint32_t mask = network.Events;
    if (entry->ShutDown)
        mask &= FD_CLOSE;
    if (entry->TimedOut && (mask & FD_CLOSE))
        mask |= FD_TIMEOUT;
    events = mask;

    if (mask & FD_ACCEPT) {
        if (const uint32_t error = network.ErrorCodes[FD_ACCEPT_BIT])
            return error;
        SocketHandle accepted = 0;
        NetAddress client;
        if (const uint32_t error =
                Platform::AcceptWithCondition(Table.EventAt(index), accepted, client, &AcceptCondition, this))
            return AcceptFailed(error);
        if (const uint32_t error = Table.AddSocket(accepted, entry))  // the accept condition keeps a slot free
            return error;
        entry->SetPeer(client);
        entry->LastActivity = TickCount64();
        index = Table.Count.load() - 1;
        if (ServerTls) {
            // Reported once its handshake has finished (TlsEvents.cpp).
            events = 0;
            AcceptTls(index);
            return 0;
        }
        Table.MarkConnected(StateServer);
    }
    socket = entry->Socket;
    peer = entry->Peer;
    SocketEvent& event = Table.EventAt(index);

    if (mask & FD_CONNECT) {
        if (const uint32_t error = network.ErrorCodes[FD_CONNECT_BIT]) {
            Table.Remove(index);  // a refused or unreachable connect ends the client
            return error;
        }
        entry->LastActivity = TickCount64();
        Table.MarkConnected(StateClient);
    }
    if (mask & FD_READ) {
        if (!entry->RecvMemory)
            entry->RecvMemory = std::make_unique<MemoryBuffer>(RecvScratchSize);
        MemoryBuffer& memory = *entry->RecvMemory;
        ShrinkEmptied(memory);  // the caller may have emptied it after a later report
        // Straight into the receive memory when a whole read fits there: one copy less.
        const bool direct = memory.Spare() >= RecvScratchSize;
        uint8_t* target = direct ? memory.Data() + memory.Length() : RecvScratch.get();
        uint32_t error = network.ErrorCodes[FD_READ_BIT];
        if (error == 0)
            error = Platform::ReceiveSome(event, target, RecvScratchSize, bytesReceived);
        if (error != 0 && error != WSAEWOULDBLOCK) {
            Table.Remove(index);
            return error;
        }
        if (direct)
            memory.CommitSpare(bytesReceived);
        else
            memory.Append(RecvScratch.get(), bytesReceived);
        entry->LastActivity = TickCount64();
        recvMemory = &memory;
    }
    if (mask & FD_WRITE) {
        // Without a remainder nothing was being sent, so the connection's error is left
        // to its close, which keeps the entry until the next call.
        uint32_t error = entry->SendBuffer ? network.ErrorCodes[FD_WRITE_BIT] : 0;
        if (error == 0 && entry->SendBuffer) {
            const uint32_t before = entry->SendDone;
            error = SendBlock(event, entry->SendBuffer.get(), entry->SendDone, entry->SendLength);
            bytesSent = entry->SendDone - before;
            if (entry->SendDone == entry->SendLength)
                entry->SendBuffer.reset();
        }
        if (error != 0 && error != WSAEWOULDBLOCK) {
            Table.Remove(index);
            return error;
        }
        entry->LastActivity = TickCount64();
    }
    if (mask & FD_CLOSE) {
        entry->Closed = true;  // removed by the next call, after its last data was read
        return network.ErrorCodes[FD_CLOSE_BIT];
    }
    return 0;
}

void TcpSocket::ShrinkEmptied(MemoryBuffer& memory)
{
    if (memory.Length() == 0 && memory.Capacity() > LargeRecvMemory)
        memory.Allocate(RecvScratchSize);
}

int TcpSocket::AcceptCondition(void* engine)
{
    return static_cast<TcpSocket*>(engine)->Table.Count.load() >= MaxConnections ? 1 : 0;
}

uint32_t TcpSocket::CheckIdleTimeouts()
{
    if (MaxIdleMs == 0)
        return 0;
    const uint64_t now = TickCount64();
    uint64_t earliest = now + 1;
    const uint32_t count = Table.Count.load();
    for (uint32_t i = 0; i < count; ++i) {
        ConnectionEntry& entry = Table.Entries[i];
        if (entry.Listener || entry.ShutDown || entry.AwaitsAccept())
            continue;  // a client still to be accepted has its handshake's limit instead
        const uint64_t silent = now > entry.LastActivity ? now - entry.LastActivity : 0;
        if (silent + 100 >= MaxIdleMs) {  // within 100 ms of the limit counts as idle
            if (entry.Tls)
                entry.Tls->SendCloseNotify(Table.EventAt(i));
            entry.TimedOut = true;
            entry.ShutDown = true;
            Platform::ShutdownSocket(Table.EventAt(i));
        } else if (entry.LastActivity < earliest) {
            earliest = entry.LastActivity;
        }
    }
    if (earliest > now)
        return 0;
    const uint64_t expiry = earliest + MaxIdleMs;
    const uint64_t due = expiry > now ? expiry - now : 0;
    if (due > WaitTimeoutMs)
        return 0;  // the wait times out first and the check runs then
    return Sync.Timer.ArmNoLaterThan(due * 10000);
}
