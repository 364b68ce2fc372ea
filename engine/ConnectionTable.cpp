#include "engine/ConnectionTable.h"

#include "engine/ErrorTable.h"

ConnectionEntry* ConnectionTable::Add(SocketHandle socket, SocketEvent* event)
{
    const uint32_t count = Count.load();
    if (count >= MaxConnections)
        return nullptr;
    ConnectionEntry& entry = Entries[count];
    entry = ConnectionEntry{};
    entry.Socket = socket;
    entry.Identity = NextIdentity++;
    Handles[1 + count] = Platform::AsWaitHandle(event);
    Count.store(count + 1);
    return &entry;
}

uint32_t ConnectionTable::AddSocket(SocketHandle socket, ConnectionEntry*& entry)
{
    entry = nullptr;
    SocketEvent* event = nullptr;
    if (const uint32_t error = Platform::CreateSocketEvent(event)) {
        Platform::CloseSocket(socket);
        return error;
    }
    uint32_t error = Platform::SelectSocketEvents(socket, *event, FD_ALL_EVENTS);
    if (error == 0 && (entry = Add(socket, event)) == nullptr)
        error = WSAENOBUFS;  // callers keep a slot free, so this is never seen
    // Add has stored nothing on either failure, so both handles are still this function's to
    // close, and entry is nullptr.
    if (error != 0) {
        Platform::CloseSocket(socket);
        Platform::CloseSocketEvent(event);
    }
    return error;
}

void ConnectionTable::MarkConnected(uint32_t role)
{
    if (StateBits.load() & role)
        StateBits.store(role | StateConnected);
}

void ConnectionTable::AttachTls(ConnectionEntry& entry, std::unique_ptr<TlsSession> session)
{
    if (!session)
        return;
    entry.Tls = std::move(session);
    entry.Handshaking = true;
    ++Handshaking;
}

void ConnectionTable::HandshakeFinished(ConnectionEntry& entry)
{
    if (!entry.Handshaking)
        return;
    entry.Handshaking = false;
    entry.HandshakeDeadline = 0;
    --Handshaking;
}

bool ConnectionTable::Remove(uint32_t index)
{
    const uint32_t count = Count.load();
    if (index >= count)
        return false;
    SocketEvent& event = EventAt(index);
    if (Entries[index].Tls && !Entries[index].Closed && !Entries[index].ShutDown)
        Entries[index].Tls->SendCloseNotify(event);
    Platform::ShutdownSocket(event);
    Platform::CloseSocket(Entries[index].Socket);
    Platform::CloseSocketEvent(&event);
    if (Entries[index].Handshaking)
        --Handshaking;
    if (Entries[index].RecvMemory)
        Retired.push_back(std::move(Entries[index].RecvMemory));

    const uint32_t last = count - 1;
    if (index != last)
        Entries[index] = std::move(Entries[last]);
    Entries[last] = ConnectionEntry{};
    Handles[1 + index] = Handles[1 + last];
    Handles[1 + last] = nullptr;
    Count.store(last);

    if (last == 0)
        StateBits.store(0);
    else if (last == 1 && (StateBits.load() & StateServer))
        StateBits.store(StateServer);  // only the listener is left
    return true;
}

void ConnectionTable::RemoveAll()
{
    while (Count.load() > 0)
        Remove(Count.load() - 1);
}

void ConnectionTable::RemoveClosed()
{
    // Going backwards, the entry that Remove moves into slot i has already been checked, so none
    // is skipped.
    for (uint32_t i = Count.load(); i-- > 0;)
        if (Entries[i].Closed)
            Remove(i);
}

int ConnectionTable::Find(SocketHandle socket) const
{
    const uint32_t count = Count.load();
    for (uint32_t i = 0; i < count; ++i)
        if (Entries[i].Socket == socket)
            return int(i);
    return -1;
}
