#pragma once
// TcpSocket: an event-driven TCP engine in one of two roles. As a server it owns a
// listening socket and up to 62 accepted clients; as a client, one outgoing connection.
//
// Threads: one thread, the event loop's, calls ProcessEvents in a loop; it holds the
// engine mutex for the whole call, its wait included. Any number of other threads may call
// Close, SendTo, GetSendPending, GetConnectedSockets, ListConnections, GetListener and
// GetListenPort at once; each interrupts the wait and comes back without waiting for a
// network event or the idle time (see EngineSync.h).
// Listen and ConnectTo are meant for an engine without sockets; they lock too, so that an
// event loop that is still ending never sees a half-built table. GetState and
// GetSocketCount read one atomic value without the lock, so their answer may be stale.
// GetLocalAddresses touches no engine state and takes no lock: any thread, at any time.
//
// Every operation returns 0 or an error code of engine/ErrorTable.h. Ports are in host
// order. The calls that take or report a 32-bit address (network order) are the IPv4 forms
// of those with a NetAddress, and report 0 for an IPv6 peer; an IPv4 peer that a
// dual-stack listener took is the IPv4 peer it is in both. The table, the lock and the
// platform stay behind the private part; their headers are the engine's own.
//
// An accept that fails for want of descriptors, buffers or memory pauses the listener:
// it is not waited on until a connection has gone or half a second has passed. While it
// is paused, ProcessEvents wakes at least every half second, and such a wake-up with
// nothing to report returns 0 without events instead of the time-out. A server keeps the
// last DescriptorReserve descriptors below the process's limit (as it is when Listen runs)
// free for the rest of the process: a client that would take one is reset at once and its
// accept fails with 10024, which pauses the listener just the same.

#include "engine/EngineTypes.h"
#include "engine/ErrorTable.h"
#include "engine/MemoryBuffer.h"
#include "engine/NetAddress.h"
#include "engine/SocketIpList.h"
#include "engine/TlsSettings.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ConnectionTable;
class EngineSync;
class FairWait;
struct NameConnect;
struct NetworkEvents;
struct SocketEvent;
class TlsContext;
class TlsSession;

// What a connect to a host name has done, for the caller's log (TcpSocket::TakeConnectNotes).
struct ConnectNote {
    enum class Kind : uint8_t {
        Resolved,     // Found: the name's addresses, in the order they are tried
        NotResolved,  // Error (11001 to 11004) and Reason, the resolver's own text
        Trying,       // an attempt to Address has started
        Failed,       // the attempt to Address failed with Error, and another is left
        Superseded,   // the attempt to Address was closed: Winner connected first
    };
    Kind What = Kind::Resolved;
    NetAddress Address;  // with its port
    NetAddress Winner;
    std::vector<NetAddress> Found;
    uint32_t Error = 0;
    std::string Reason;
};

constexpr uint32_t RecvScratchSize = 65536;
// Receive memory this big is made of pages, which shrinking gives back to the system.
constexpr uint32_t LargeRecvMemory = MemoryBuffer::MappedBlockSize;

// The largest idle limit Listen and ConnectTo take, in seconds (about 49.7 days): the
// engine's clock extends a 32-bit millisecond counter by seeing each of its wraps, so the
// wake timer may never be set for 2^32 ms or more. A negative limit, or a larger one, is
// refused with 87 and changes nothing; 0 switches the idle close off.
constexpr int32_t MaxIdleSecondsLimit = 4294967;

// Descriptors a server leaves free below the process's limit: a toolkit beside the engine
// that finds none for a pipe or a thread of its own aborts the whole process.
constexpr uint32_t DescriptorReserve = 16;

class TcpSocket {
public:
    using TickSource = uint32_t (*)();  // a 32-bit millisecond counter that wraps

    // The wait time-out that never expires.
    static constexpr uint32_t InfiniteWait = 0xFFFFFFFF;

    TcpSocket();
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    uint32_t Initialize();
    // Each takes an idle limit of 0 to MaxIdleSecondsLimit seconds; the address's own port
    // is not used, `port` is. Listen on the IPv6 any address (::) serves both families
    // with one socket, or IPv4 alone where the system has no IPv6; on 0.0.0.0 it serves
    // IPv4 alone; on any other address, that address alone (a link-local one on the
    // interface of its scope). An address of neither family gives 10047. V6Only makes ::
    // serve IPv6 alone.
    uint32_t Listen(const NetAddress& bind, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                    AddressFamilies families = AddressFamilies::Both);
    uint32_t Listen(uint32_t bindIp, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds);
    // The same as a TLS server. Each client's handshake runs in the loop; FD_ACCEPT comes
    // once it has finished, with a TlsNote (Established) that has its summary. A client
    // whose handshake fails, or has not finished within the settings' limit (WSAETIMEDOUT),
    // is dropped with a Failed note (its handle, address, code and OpenSSL's reason) and no
    // event; the others are served on. From FD_ACCEPT on, a client is as a TLS client's
    // connection is (see ConnectTo with settings). Listen leaves a Serving note with its
    // certificate. 87 for settings out of range; SEC_E_INTERNAL_ERROR with a Failed note
    // when a certificate or key does not load or they do not match.
    uint32_t Listen(const NetAddress& bind, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                    AddressFamilies families, const TlsServerSettings& tls);
    // Connecting to 0.0.0.0 or :: fails with 10049.
    uint32_t ConnectTo(const NetAddress& server, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds);
    uint32_t ConnectTo(uint32_t serverIp, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds);
    // The same as a TLS client (engine/tls/TlsSession.h). FD_CONNECT comes once the
    // handshake has finished, with FD_WRITE, and a TlsNote with its summary; or when it has
    // failed, with its error (a SEC_E code, WSAETIMEDOUT when it has not finished within
    // the settings' limit) and a note with OpenSSL's reason, and the connection is gone.
    // From then on FD_READ's memory and SendTo carry plaintext; what TLS cannot send at
    // once goes out on write events as a plain remainder does. FD_CLOSE gives 0 for the
    // peer's close_notify and SEC_E_INCOMPLETE_MESSAGE for a stream cut without one. Close
    // and the idle limit send our close_notify first. 87 for settings out of range,
    // SEC_E_INTERNAL_ERROR (and a note) when TLS cannot be set up, a CA file that does not
    // load among them.
    uint32_t ConnectTo(const NetAddress& server, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                       const TlsClientSettings& tls);
    // Connects to a server named by a text as ParseHostText (engine/HostName.h) reads it. An
    // address connects as ConnectTo does (10047 when families leaves its family out). A host
    // name is looked up on a thread of the engine's (the system's resolver), and its
    // addresses of the families allowed are tried as Happy Eyeballs does (NameConnect.h), all
    // within ProcessEvents, which tells each step in a ConnectNote. 0 once the lookup has
    // started; 87 for a text that names nothing. Until one attempt has connected or all have
    // failed, the engine is a client holding one socket; Close ends the lookup and every
    // attempt at once. The winner is reported as FD_CONNECT, as ConnectTo's connection is;
    // when the last attempt fails, FD_CONNECT comes with its address and error, as for a
    // refused ConnectTo. A name that does not resolve, or not within NameResolveLimitMs
    // (11002), ends the connect with its note and no event; the next call gives 10057.
    uint32_t ConnectToHost(std::string_view host, uint16_t port, AddressFamilies families, uint32_t waitTimeoutMs,
                           int32_t maxIdleSeconds);
    // The same as a TLS client, as ConnectTo with settings is; the name is the one sent as
    // SNI and checked, unless the settings name another.
    uint32_t ConnectToHost(std::string_view host, uint16_t port, AddressFamilies families, uint32_t waitTimeoutMs,
                           int32_t maxIdleSeconds, const TlsClientSettings& tls);
    static constexpr uint32_t NameResolveLimitMs = 10000;
    // What TLS has done since the last call, in order: each handshake's summary, each
    // failure's reason. The thread that calls Listen, ConnectTo and ProcessEvents, between
    // calls (a worker started after ConnectTo is that thread's successor).
    void TakeTlsNotes(std::vector<TlsNote>& notes);
    // What a connect to a name has done since the last call, in order. The event loop's
    // thread, between its ProcessEvents calls.
    void TakeConnectNotes(std::vector<ConnectNote>& notes);
    uint32_t Close();
    // Ends one data connection as the idle limit does, without the idle mark: shut down at
    // once (a TLS one sends its close_notify first), its close reported once, error 0, at
    // the next enumeration; a remainder still waiting to go out is not sent. 87 when the
    // engine holds no such open connection (identity 0: whichever has the handle).
    uint32_t CloseConnection(SocketHandle socket, uint64_t identity);
    uint32_t GetState() const;
    uint32_t GetSocketCount() const;
    uint32_t GetLocalIPs(SocketIpList& list);
    // This host's own addresses from its interfaces, with no name lookup (GetLocalIPs asks
    // the resolver for the host's name): every IPv4 and IPv6 address of each interface that
    // is up, each once, a link-local one with its interface as its scope. The others come
    // first, then the loopback addresses (127.0.0.0/8, ::1, on whichever interface); IPv4
    // before IPv6 within each, and otherwise in the system's order. 0, or the error code
    // with the list empty.
    static uint32_t GetLocalAddresses(std::vector<NetAddress>& list);
    // IPv4 peers only have an address here; an IPv6 peer is listed with 0.
    uint32_t GetConnectedSockets(SocketIpList& list);
    // What GetConnectedSockets lists, in the same order, each with its identity and its
    // whole peer address: a caller that keeps the identity can tell its connection from a
    // later one under the same handle.
    uint32_t ListConnections(std::vector<ListedSocket>& list);
    // The server's listener with its identity; 10022 when the engine is no server.
    uint32_t GetListener(ListedSocket& listener);
    // The port the server listens on: the one Listen was given, or the one the system
    // chose for port 0. 10022 when the engine is no server.
    uint32_t GetListenPort(uint16_t& port);

    // Waits for one signalled socket or the wake timer and handles it. The out-values are
    // the event report; recvMemory, when set, stays valid until the next call starts,
    // even if the connection is removed in between. A peer's close comes after every byte
    // it sent, once, with 0 or the error the connection ended with (10054 for a reset);
    // the entry stays, closed, until the next call, and SendTo to it gives 10058. Receive
    // memory that the caller has emptied after it grew past LargeRecvMemory goes back to
    // RecvScratchSize when the next call starts. The peer is reported with its port, none
    // where the report names no connection.
    uint32_t ProcessEvents(uint32_t& events, NetAddress& peer, SocketHandle& socket, MemoryBuffer*& recvMemory,
                           uint32_t& bytesReceived, uint32_t& bytesSent);
    uint32_t ProcessEvents(uint32_t& events, uint32_t& peerIp, SocketHandle& socket,
                           MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent);
    // Sends a block; what the socket does not take at once goes out on its write events.
    // A handle that is no data connection (the listener's) gives 10057 and changes nothing.
    uint32_t SendTo(SocketHandle socket, const void* data, uint32_t length);
    // The same, for the connection with that identity only: once it has gone, a later one
    // under its handle gets nothing and the send fails with 87, as for a handle unknown.
    // Identity 0 names whichever connection has the handle.
    uint32_t SendTo(SocketHandle socket, uint64_t identity, const void* data, uint32_t length);
    // Whether a block SendTo took still has a remainder waiting for write events, so that
    // a block offered now would be refused with 997: on socket, or on any connection for
    // socket 0. 87 for a socket the engine does not hold; pending is then false.
    uint32_t GetSendPending(SocketHandle socket, bool& pending);

    // The names of the set bits, each followed by a blank, or "----"; text holds 137 bytes.
    static void FormatEvents(uint32_t events, char* text);

    // 64-bit milliseconds built on the 32-bit tick source, counting its wraps.
    uint64_t TickCount64();
    // Replaces the system's tick counter (tests cross a wrap with it).
    void SetTickSource(TickSource source) { Ticks = source; }

    // Whether the lock's kernel objects exist yet; they are made on first use.
    bool SyncCreated() const;

private:
    uint32_t CreateSocket(NetAddress::Family family);
    // The listens with or without a TLS server's context (none: plain), under the lock.
    uint32_t StartListen(const NetAddress& bind, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                         AddressFamilies families, std::shared_ptr<TlsContext> tls);
    // The connects with or without a TLS session (none: plain).
    uint32_t StartConnect(const NetAddress& server, uint16_t port, uint32_t waitTimeoutMs, int32_t maxIdleSeconds,
                          std::unique_ptr<TlsSession> tls);
    uint32_t StartHostConnect(std::string_view host, uint16_t port, AddressFamilies families, uint32_t waitTimeoutMs,
                              int32_t maxIdleSeconds, const TlsClientSettings* tls);
    // The listener in slot 0, bound and listening; nothing is left behind on failure.
    uint32_t OpenListener(const NetAddress& bind, uint16_t port, bool ipv6Only);
    uint32_t HandleSocketEvents(uint32_t index, uint32_t& events, NetAddress& peer, SocketHandle& socket,
                                MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent);
    // What an enumeration of entry index found.
    uint32_t HandleNetworkEvents(uint32_t index, const NetworkEvents& network, uint32_t& events, NetAddress& peer,
                                 SocketHandle& socket, MemoryBuffer*& recvMemory, uint32_t& bytesReceived,
                                 uint32_t& bytesSent);
    // A connect to a name (NameConnect.cpp): the wait over its attempts; what is due (the
    // lookup's answer, its limit, the next attempt); one attempt's connect; the end.
    uint32_t ProcessNameConnect(uint32_t& events, NetAddress& peer, SocketHandle& socket, MemoryBuffer*& recvMemory,
                                uint32_t& bytesReceived, uint32_t& bytesSent);
    uint32_t AdvanceNameConnect(uint32_t& events, NetAddress& peer, SocketHandle& socket);
    uint32_t HandleAttemptEvents(uint32_t index, uint32_t& events, NetAddress& peer, SocketHandle& socket,
                                 MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent);
    void CloseAttempt(size_t index);
    void EndNameConnect();
    void Note(ConnectNote note) { Notes.push_back(std::move(note)); }
    uint32_t CheckIdleTimeouts();
    // A TLS connection's events (TlsEvents.cpp): what the loop reports is its plaintext.
    uint32_t HandleTlsEvents(uint32_t index, const NetworkEvents& network, uint32_t& events, NetAddress& peer,
                             SocketHandle& socket, MemoryBuffer*& recvMemory, uint32_t& bytesReceived,
                             uint32_t& bytesSent);
    uint32_t TlsHandshakeFailed(uint32_t index, uint32_t error, uint32_t& events);
    // Removes entry index, whose handshake has ended with error: a connect's report, or
    // none for a client still to be accepted.
    uint32_t DropHandshake(uint32_t index, uint32_t error, uint32_t& events);
    // Gives the client just accepted into entry index its server session and limit.
    uint32_t AcceptTls(uint32_t index);
    // A connect's handshake past its limit is reported as its failure, a client's to be
    // accepted goes with its note alone; the other limits set the wake timer. Neither
    // looks at the table while no handshake is pending.
    uint32_t CheckHandshakeLimits(uint32_t& events, NetAddress& peer, SocketHandle& socket);
    uint32_t ArmHandshakeLimits();
    void NoteTlsFailure(SocketHandle socket, const NetAddress& peer, uint32_t error, std::string reason);
    // The context and session of a connect; a failure is noted with its reason.
    uint32_t MakeTlsSession(const TlsClientSettings& settings, const NetAddress& server, std::string_view name,
                            std::unique_ptr<TlsSession>& session);
    // Back to the first size once a big message has been consumed.
    static void ShrinkEmptied(MemoryBuffer& memory);
    static int AcceptCondition(void* engine);
    static uint32_t SendBlock(SocketEvent& event, const uint8_t* data, uint32_t& done, uint32_t length);
    // An accept that failed for want of descriptors or memory pauses the listener, so that
    // its waiting clients do not wake the loop again and again; accepting resumes once a
    // connection has gone or after AcceptRetryMs. Both return what the caller returns.
    uint32_t AcceptFailed(uint32_t error);
    uint32_t WaitTimeoutWhileAcceptPaused();

    // The table, the lock and the fair wait live in one block of their own (TcpSocket.cpp),
    // so that this header needs none of theirs; the references are fixed at construction.
    struct Parts;
    std::unique_ptr<Parts> Own;
    ConnectionTable& Table;
    EngineSync& Sync;
    FairWait& Wait;
    NameConnect& Names;
    std::atomic<bool> NameConnecting{false};  // counts as a socket while set
    std::vector<ConnectNote> Notes;  // the event loop's, until it takes them
    std::vector<TlsNote> TlsNotes;   // the same
    std::shared_ptr<TlsContext> ServerTls;  // a TLS server's, from Listen to Close

    bool Initialized = false;
    std::unique_ptr<uint8_t[]> RecvScratch;
    MemoryBuffer* LastRecvMemory = nullptr;  // handed out by the last report; alive until FreeRetired
    uint64_t MaxIdleMs = 0;
    uint32_t WaitTimeoutMs = 0;
    uint32_t LastTick = 0;
    uint32_t TickWraps = 0;
    TickSource Ticks = nullptr;
    static constexpr uint64_t AcceptRetryMs = 500;
    bool AcceptPaused = false;
    uint32_t CountWhenPaused = 0;
    uint64_t AcceptRetryAt = 0;
    std::mutex InitializeLock;
};
