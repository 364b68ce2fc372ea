#pragma once
// The fixed table of every socket one engine owns, with the wait handles in the order the
// wait takes them (slot 0 the wake timer, slot 1+i the event object of entry i) and the
// engine's state: its role and whether a connection has come up in it. No locking of its
// own: the engine's mutex guards every call. Count and the state are atomic because
// GetSocketCount and GetState read them unlocked.
//
// The table owns each entry's socket, event object, send buffer and receive memory.
// Removing an entry keeps its receive memory alive, retired, until FreeRetired(): the
// event loop's caller may still be reading it.

#include "engine/EngineTypes.h"
#include "engine/MemoryBuffer.h"
#include "engine/NetAddress.h"
#include "engine/platform/Sockets.h"
#include "engine/tls/TlsSession.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct ConnectionEntry {
    SocketHandle Socket = 0;
    // Peer's IPv4 value as the IPv4 calls report it: 0 for the listener and an IPv6 peer.
    uint32_t PeerIp = 0;
    NetAddress Peer;  // with its port; none for the listener
    bool Listener = false;  // a server's listening socket
    uint64_t Identity = 0;  // given by Add, never twice by one table
    std::unique_ptr<uint8_t[]> SendBuffer;  // remainder waiting for the next write event
    uint32_t SendLength = 0;
    uint32_t SendDone = 0;
    uint64_t LastActivity = 0;  // engine clock, ms
    bool Closed = false;    // the peer's close was reported; removed by the next event call
    bool TimedOut = false;  // the idle check closed it
    bool ShutDown = false;  // shut down by the engine; only its close is reported
    std::unique_ptr<MemoryBuffer> RecvMemory;  // received bytes not yet consumed
    // A TLS connection's session: the reports and SendTo then carry its plaintext.
    std::unique_ptr<TlsSession> Tls;
    bool Handshaking = false;  // Tls has not finished its handshake (the table counts these)
    // A TLS client just accepted: records that came behind its handshake wait, unread, for
    // the report after its FD_ACCEPT.
    bool ReadAfterAccept = false;
    uint64_t HandshakeDeadline = 0;  // engine clock, ms; 0 for none

    // A TLS server's client before its FD_ACCEPT: no connection of the caller's yet.
    bool AwaitsAccept() const { return Handshaking && Tls->IsServer(); }
    // A connection that data can be sent on: not the listener, neither closed nor shut
    // down, nor a client still to be accepted.
    bool IsOpenConnection() const { return !Listener && !ShutDown && !Closed && !AwaitsAccept(); }
    void SetPeer(const NetAddress& peer)
    {
        Peer = peer;
        PeerIp = peer.V4Value();
    }
};

class ConnectionTable {
public:
    ConnectionTable() = default;
    ~ConnectionTable() { RemoveAll(); }
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // The new entry with the next identity, or nullptr when the table is full.
    ConnectionEntry* Add(SocketHandle socket, SocketEvent* event);
    // Takes the socket: gives it an event object for all network events and adds its
    // entry. On failure the socket is closed and the error returned.
    uint32_t AddSocket(SocketHandle socket, ConnectionEntry*& entry);
    // Shuts down and closes entry index, moving the last entry into its place.
    bool Remove(uint32_t index);
    void RemoveAll();
    void RemoveClosed();
    int Find(SocketHandle socket) const;
    void FreeRetired() { Retired.clear(); }

    SocketEvent& EventAt(uint32_t index) { return Platform::EventOfHandle(Handles[1 + index]); }

    uint32_t State() const { return StateBits.load(); }
    // The engine takes a role (StateServer or StateClient) with its first socket.
    void SetRole(uint32_t role) { StateBits.store(role); }
    // Whether a server's listener is in slot 0, where it sits for as long as the server
    // runs; Close empties the table.
    bool HasListener() const
    {
        return (State() & StateServer) != 0 && Count.load() != 0 && Entries[0].Listener;
    }
    // A connection came up: counts only while the engine is in that role.
    void MarkConnected(uint32_t role);
    // The entry's TLS session (none: plain), whose handshake is then pending; and its end.
    void AttachTls(ConnectionEntry& entry, std::unique_ptr<TlsSession> session);
    void HandshakeFinished(ConnectionEntry& entry);
    // How many entries wait for their handshake: the loop looks at their limits only then.
    uint32_t PendingHandshakes() const { return Handshaking; }

    std::atomic<uint32_t> Count{0};
    WaitHandle Handles[MaxConnections + 1] = {};
    ConnectionEntry Entries[MaxConnections];

private:
    std::atomic<uint32_t> StateBits{0};  // changed only here, by the engine's calls above
    uint32_t Handshaking = 0;
    uint64_t NextIdentity = 1;  // 64 bits do not wrap within any engine's life
    std::vector<std::unique_ptr<MemoryBuffer>> Retired;
};
