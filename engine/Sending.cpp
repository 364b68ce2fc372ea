// TcpSocket::SendTo: a block goes out at once as far as the socket takes it; the rest is
// kept in the connection's SendBuffer and finished by the event loop on write events.
// GetSendPending tells whether such a remainder still waits.
#include "engine/TcpSocket.h"

#include "engine/ConnectionTable.h"
#include "engine/EngineSync.h"
#include "engine/platform/Sockets.h"

#include <cstring>

uint32_t TcpSocket::SendTo(SocketHandle socket, const void* data, uint32_t length)
{
    return SendTo(socket, 0, data, length);
}

uint32_t TcpSocket::SendTo(SocketHandle socket, uint64_t identity, const void* data, uint32_t length)
{
    if (data == nullptr && length != 0)
        return WSA_INVALID_PARAMETER;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (!(Table.State() & StateConnected))
        return WSAENOTCONN;
    const int index = Table.Find(socket);
    if (index < 0 || (identity != 0 && Table.Entries[index].Identity != identity))
        return WSA_INVALID_PARAMETER;
    ConnectionEntry& entry = Table.Entries[index];
    if (entry.Listener || entry.AwaitsAccept())
        return WSAENOTCONN;  // not a connection to send on (yet)
    if (entry.ShutDown || entry.Closed)
        return WSAESHUTDOWN;
    entry.LastActivity = TickCount64();  // offering data counts as activity, even if refused
    if (const uint32_t error = CheckIdleTimeouts())
        return error;
    if (entry.SendBuffer)
        return WSA_IO_PENDING;  // one remainder at a time; nothing of this block is sent

    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t done = 0;
    SocketEvent& event = Table.EventAt(uint32_t(index));
    // TLS takes the plaintext; a remainder is what it has not taken (or, with nothing
    // left, the ciphertext it keeps) until the write events have sent it.
    const uint32_t result = entry.Tls ? entry.Tls->Send(event, bytes, done, length) : SendBlock(event, bytes, done, length);
    if (result == WSAEWOULDBLOCK) {
        entry.SendLength = length - done;
        entry.SendDone = 0;
        entry.SendBuffer.reset(new uint8_t[entry.SendLength]);
        std::memcpy(entry.SendBuffer.get(), bytes + done, entry.SendLength);
        return WSAEWOULDBLOCK;
    }
    if (result != 0 && result != WSA_IO_PENDING)
        Table.Remove(uint32_t(index));
    return result;
}

uint32_t TcpSocket::GetSendPending(SocketHandle socket, bool& pending)
{
    pending = false;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    // A closed or shut down connection refuses a block for that instead; its remainder never goes.
    const auto waits = [](const ConnectionEntry& entry) { return entry.SendBuffer && !entry.Closed && !entry.ShutDown; };
    if (socket == 0) {
        for (uint32_t i = 0; i < Table.Count.load() && !pending; ++i)
            pending = waits(Table.Entries[i]);
        return 0;
    }
    const int index = Table.Find(socket);
    if (index < 0)
        return WSA_INVALID_PARAMETER;
    pending = waits(Table.Entries[index]);
    return 0;
}

uint32_t TcpSocket::SendBlock(SocketEvent& event, const uint8_t* data, uint32_t& done, uint32_t length)
{
    while (done < length) {
        uint32_t sent = 0;
        if (const uint32_t error = Platform::SendSome(event, data + done, length - done, sent))
            return error;
        done += sent;
    }
    return 0;
}
