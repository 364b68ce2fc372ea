// TcpSocket's TLS connections in the event loop: the handshake between the TCP connect and
// the FD_CONNECT report (a server's client: between the accept and the FD_ACCEPT report),
// plaintext in the receive memory, the close, and the handshake's limit. What the caller
// sees has the shape of a plain connection's reports.
#include "engine/TcpSocket.h"

#include "engine/ConnectionTable.h"
#include "engine/EngineSync.h"
#include "engine/platform/Sockets.h"
#include "engine/tls/TlsContext.h"
#include "engine/tls/TlsSession.h"

uint32_t TcpSocket::HandleTlsEvents(uint32_t index, const NetworkEvents& network, uint32_t& events, NetAddress& peer,
                                    SocketHandle& socket, MemoryBuffer*& recvMemory, uint32_t& bytesReceived,
                                    uint32_t& bytesSent)
{
    ConnectionEntry& entry = Table.Entries[index];
    TlsSession& tls = *entry.Tls;
    SocketEvent& event = Table.EventAt(index);
    uint32_t mask = network.Events;
    if (entry.ShutDown)
        mask &= FD_CLOSE;
    socket = entry.Socket;
    peer = entry.Peer;
    events = 0;
    const bool wasEstablished = tls.Established();

    if (mask & FD_CONNECT) {
        if (const uint32_t error = network.ErrorCodes[FD_CONNECT_BIT]) {
            events = FD_CONNECT;
            Table.Remove(index);
            return error;
        }
        entry.LastActivity = TickCount64();
        if (tls.HandshakeLimitMs() != 0)
            entry.HandshakeDeadline = entry.LastActivity + tls.HandshakeLimitMs();
        if (const uint32_t error = tls.Handshake(event))  // the ClientHello
            return TlsHandshakeFailed(index, error, events);
    }
    if (mask & FD_WRITE) {
        uint32_t error = entry.SendBuffer || tls.HasUnsentCiphertext() ? network.ErrorCodes[FD_WRITE_BIT] : 0;
        if (error == 0)
            error = tls.Flush(event);
        if (error == 0 && wasEstablished && entry.SendBuffer) {
            const uint32_t before = entry.SendDone;
            error = tls.Send(event, entry.SendBuffer.get(), entry.SendDone, entry.SendLength);
            bytesSent = entry.SendDone - before;
            if (error == 0)
                entry.SendBuffer.reset();  // handed to TLS and its ciphertext sent
        }
        if (error != 0 && error != WSAEWOULDBLOCK) {
            if (!wasEstablished)
                return TlsHandshakeFailed(index, error, events);
            events = FD_WRITE;
            Table.Remove(index);
            return error;
        }
        if (wasEstablished)
            events |= FD_WRITE;
        entry.LastActivity = TickCount64();
    }
    if (mask & FD_READ) {
        uint32_t received = 0;
        uint32_t error = network.ErrorCodes[FD_READ_BIT];
        if (error == 0)
            error = tls.Receive(event, RecvScratch.get(), RecvScratchSize, received);
        if (error != 0) {
            if (!wasEstablished)
                return TlsHandshakeFailed(index, error, events);
            events |= FD_READ;
            Table.Remove(index);
            return error;
        }
        entry.LastActivity = TickCount64();
        if (!wasEstablished)
            if (const uint32_t failed = tls.Handshake(event))
                return TlsHandshakeFailed(index, failed, events);
    }
    if (!tls.Established()) {
        if (!(mask & FD_CLOSE))
            return 0;  // nothing to report while the handshake waits
        // The peer's stream ended within the handshake.
        uint32_t error = network.ErrorCodes[FD_CLOSE_BIT];
        if (error == 0) {
            tls.EndOfInput();
            error = tls.Handshake(event);
        }
        return TlsHandshakeFailed(index, error != 0 ? error : SEC_E_INCOMPLETE_MESSAGE, events);
    }
    if (!wasEstablished) {
        Table.HandshakeFinished(entry);
        TlsNotes.push_back(tls.Summary(entry.Socket, entry.Peer));
        if (tls.IsServer()) {
            events |= FD_ACCEPT;  // the client is the caller's from now on
            entry.LastActivity = TickCount64();  // its idle time starts here
            Table.MarkConnected(StateServer);
            if (!(mask & FD_CLOSE)) {
                // As a plain accept's: FD_ACCEPT alone, then the client's first FD_WRITE,
                // with what came behind the handshake.
                entry.ReadAfterAccept = (mask & FD_READ) != 0;
                Platform::ArmWrite(event);
                return 0;
            }
        } else {
            events |= FD_CONNECT | FD_WRITE;  // as a plain connect's report
            Table.MarkConnected(StateClient);
        }
    }
    if ((mask & FD_READ) || entry.ReadAfterAccept) {
        entry.ReadAfterAccept = false;
        // Every record that has arrived is read now: the socket holds none of it any more,
        // so no later FD_READ would come for it. The memory gets its block with the first
        // plaintext: a handshake's last records carry none.
        if (!entry.RecvMemory)
            entry.RecvMemory = std::make_unique<MemoryBuffer>();
        MemoryBuffer& memory = *entry.RecvMemory;
        ShrinkEmptied(memory);
        uint32_t bytes = 0;
        const uint32_t error = tls.Read(event, memory, RecvScratch.get(), RecvScratchSize, bytes);
        if (error != 0) {
            NoteTlsFailure(entry.Socket, entry.Peer, error, tls.Reason());
            events |= FD_READ;
            Table.Remove(index);
            return error;
        }
        if (bytes > 0) {
            events |= FD_READ;
            bytesReceived = bytes;
            recvMemory = &memory;
        }
        if (tls.CloseNotified() && !(mask & FD_CLOSE)) {
            // The peer's orderly end: ours in reply, and the close is reported now, after
            // the data, as the socket may stay open behind it.
            tls.SendCloseNotify(event);
            entry.Closed = true;
            events |= FD_CLOSE;
            return 0;
        }
    }
    if (mask & FD_CLOSE) {
        entry.Closed = true;  // removed by the next call
        events |= FD_CLOSE;
        if (entry.TimedOut)
            events |= FD_TIMEOUT;
        uint32_t error = network.ErrorCodes[FD_CLOSE_BIT];
        if (error == 0 && !entry.ShutDown && !tls.CloseNotified()) {
            error = SEC_E_INCOMPLETE_MESSAGE;  // cut: what came may not be all the peer sent
            NoteTlsFailure(entry.Socket, entry.Peer, error, "unexpected eof while reading");
        }
        return error;
    }
    return 0;
}

uint32_t TcpSocket::TlsHandshakeFailed(uint32_t index, uint32_t error, uint32_t& events)
{
    const ConnectionEntry& entry = Table.Entries[index];
    NoteTlsFailure(entry.Socket, entry.Peer, error, entry.Tls->Reason());
    return DropHandshake(index, error, events);
}

uint32_t TcpSocket::DropHandshake(uint32_t index, uint32_t error, uint32_t& events)
{
    const bool accepting = Table.Entries[index].AwaitsAccept();
    Table.Remove(index);
    if (accepting)
        return 0;  // a client the caller never had: the note alone tells of it
    events = FD_CONNECT;  // as a refused connect: the client has ended
    return error;
}

uint32_t TcpSocket::CheckHandshakeLimits(uint32_t& events, NetAddress& peer, SocketHandle& socket)
{
    if (Table.PendingHandshakes() == 0)
        return 0;  // a plain engine's clock is left alone
    const uint64_t now = TickCount64();
    for (uint32_t i = Table.Count.load(); i-- > 0;) {
        const ConnectionEntry& entry = Table.Entries[i];
        if (!entry.Handshaking || entry.HandshakeDeadline == 0 || now < entry.HandshakeDeadline)
            continue;
        NoteTlsFailure(entry.Socket, entry.Peer, WSAETIMEDOUT,
                       "handshake not finished within " + std::to_string(entry.Tls->HandshakeLimitMs()) + " ms");
        if (entry.AwaitsAccept()) {
            Table.Remove(i);  // and on: every client past its limit goes now, unreported
            continue;
        }
        socket = entry.Socket;
        peer = entry.Peer;
        return DropHandshake(i, WSAETIMEDOUT, events);
    }
    return 0;
}

uint32_t TcpSocket::ArmHandshakeLimits()
{
    if (Table.PendingHandshakes() == 0)
        return 0;
    uint64_t earliest = 0;
    for (uint32_t i = 0; i < Table.Count.load(); ++i) {
        const ConnectionEntry& entry = Table.Entries[i];
        if (entry.Handshaking && entry.HandshakeDeadline != 0 && (earliest == 0 || entry.HandshakeDeadline < earliest))
            earliest = entry.HandshakeDeadline;
    }
    if (earliest == 0)
        return 0;
    const uint64_t now = TickCount64();
    return Sync.Timer.ArmNoLaterThan((earliest > now ? earliest - now : 0) * 10000);
}

uint32_t TcpSocket::AcceptTls(uint32_t index)
{
    ConnectionEntry& entry = Table.Entries[index];
    std::unique_ptr<TlsSession> session;
    std::string reason;
    if (const uint32_t error = TlsSession::StartServer(ServerTls, session, reason)) {
        NoteTlsFailure(entry.Socket, entry.Peer, error, std::move(reason));
        Table.Remove(index);
        return error;
    }
    Table.AttachTls(entry, std::move(session));
    if (entry.Tls->HandshakeLimitMs() != 0)
        entry.HandshakeDeadline = TickCount64() + entry.Tls->HandshakeLimitMs();
    return 0;
}

uint32_t TcpSocket::MakeTlsSession(const TlsClientSettings& settings, const NetAddress& server, std::string_view name,
                                   std::unique_ptr<TlsSession>& session)
{
    std::unique_ptr<TlsContext> context;
    std::string reason;
    uint32_t error = TlsContext::MakeClient(settings, context, reason);
    if (error == 0)
        error = TlsSession::StartClient(*context, server, name, session, reason);
    if (error != 0 && !reason.empty()) {
        LockGuard lock;  // the loop may be ending on another thread
        if (lock.AcquireForCall(Sync) == 0)
            NoteTlsFailure(0, NetAddress{}, error, std::move(reason));
    }
    return error;
}
