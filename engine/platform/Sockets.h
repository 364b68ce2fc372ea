#pragma once
// Non-blocking TCP sockets of both address families with per-socket event objects. The
// calls that take a 32-bit address are the IPv4 forms of those that take a NetAddress.
//
// A socket's event object is signalled while one of its selected network events is
// pending; EnumerateNetworkEvents returns the pending bits, with one error code per bit,
// and resets it. What is pending follows the socket's phase:
//   listening           FD_ACCEPT while clients wait in the backlog
//   connecting          FD_CONNECT once, with the connect's error; on success FD_WRITE too
//   connected           FD_READ while bytes wait; FD_CLOSE once when none is left and the
//                       peer has closed (error 0) or failed (its error, a reset is 10054).
//                       A failure seen while bytes still wait is kept for that close.
//   connected, armed    FD_WRITE once; armed after connect, accept and a send that hit 10035
//   shut down by us     FD_CLOSE once with error 0, nothing else
// A condition the caller does not consume is reported once, so nothing busy-loops.
// Every call returns 0 or an error code (engine/platform/ErrorCodes.h). Sends never raise
// SIGPIPE and every descriptor is close-on-exec. Not thread-safe: the engine's lock guards
// every event object, except that distinct objects may be used on distinct threads.

#include "engine/EngineTypes.h"
#include "engine/NetAddress.h"
#include "engine/platform/Waitable.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Indices of the network event bits (engine/EngineTypes.h) in NetworkEvents::ErrorCodes.
constexpr int FD_READ_BIT = 0;
constexpr int FD_WRITE_BIT = 1;
constexpr int FD_ACCEPT_BIT = 3;
constexpr int FD_CONNECT_BIT = 4;
constexpr int FD_CLOSE_BIT = 5;
constexpr int FD_MAX_EVENTS = 10;

struct NetworkEvents {
    uint32_t Events = 0;
    uint32_t ErrorCodes[FD_MAX_EVENTS] = {};
};

// A socket's event object; its record is the platform's own (SocketEventRecord.h).
struct SocketEvent;

using AcceptConditionFn = int (*)(void* context);  // 0 accepts, anything else rejects

namespace Platform {

// Once per process before the first socket: descriptors 0 to 2 are made to exist, so that
// no socket handle is ever 0.
uint32_t StartNetworking();

// A socket of the family given; 10047 for an address of neither family.
uint32_t OpenTcpSocket(NetAddress::Family family, SocketHandle& socket);
uint32_t OpenTcpSocket(SocketHandle& socket);  // IPv4
void CloseSocket(SocketHandle socket);

uint32_t CreateSocketEvent(SocketEvent*& event);
void CloseSocketEvent(SocketEvent* event);
// The event object as a wait handle, and a wait handle of one back as its object.
WaitHandle AsWaitHandle(SocketEvent* event);
SocketEvent& EventOfHandle(WaitHandle handle);
// Binds the event object to the socket for the events in mask and makes the socket
// non-blocking. An accepted (connected) socket starts write-armed.
uint32_t SelectSocketEvents(SocketHandle socket, SocketEvent& event, uint32_t mask);
uint32_t EnumerateNetworkEvents(SocketEvent& event, NetworkEvents& events);

// Sets SO_REUSEADDR. A socket bound to the IPv6 any address (::) takes IPv4 clients too,
// as mapped addresses (dual stack), unless ipv6Only; bound to any other IPv6 address, IPv6
// ones only.
uint32_t BindSocket(SocketEvent& event, const NetAddress& address, uint16_t port, bool ipv6Only = false);
uint32_t BindSocket(SocketEvent& event, uint32_t ip, uint16_t port);
uint32_t ListenSocket(SocketEvent& event, int backlog);
// The local port the socket is bound to, the one the system chose for a bind to port 0.
uint32_t LocalPort(const SocketEvent& event, uint16_t& port);
// 10035 while the connect is in progress. Connecting to 0.0.0.0 or :: fails with 10049.
uint32_t StartConnect(SocketEvent& event, const NetAddress& address, uint16_t port);
uint32_t StartConnect(SocketEvent& event, uint32_t ip, uint16_t port);
// Accepts one client and runs the condition; a rejected client is reset at once and the
// call fails with 10061. A client whose descriptor falls into the listener's reserve (see
// ReserveDescriptors) is reset at once too, and the call fails with 10024 as when no
// descriptor is left. The peer comes with its port; one that a dual-stack listener took
// from IPv4 is the IPv4 peer it is.
uint32_t AcceptWithCondition(SocketEvent& listener, SocketHandle& accepted, NetAddress& peer,
                             AcceptConditionFn condition, void* context);
// The peer's IPv4 value; 0 for an IPv6 peer.
uint32_t AcceptWithCondition(SocketEvent& listener, SocketHandle& accepted, uint32_t& peerIp,
                             AcceptConditionFn condition, void* context);

// One receive or send of at most length bytes; 10035 when nothing can move now. A receive
// at the peer's end of stream moves 0 bytes and returns 0.
uint32_t ReceiveSome(SocketEvent& event, void* buffer, uint32_t length, uint32_t& received);
uint32_t SendSome(SocketEvent& event, const void* data, uint32_t length, uint32_t& sent);
// Write-arms a connected socket again: FD_WRITE comes once more when it can take data, as
// after its connect or accept.
void ArmWrite(SocketEvent& event);
// Shuts both directions down; from now on only one FD_CLOSE is reported.
void ShutdownSocket(SocketEvent& event);
// From now on the listener's accepts leave the last `count` descriptors below the process's
// limit (the limit as it is now) to the rest of the process. The kernel hands out the
// lowest free number, so a new descriptor's number alone tells whether it took one of them.
void ReserveDescriptors(SocketEvent& listener, uint32_t count);
// While paused, a listener is never signalled; the clients waiting in its backlog stay there.
void PauseAccepting(SocketEvent& listener, bool paused);

uint32_t GetHostName(char* name, size_t size);
// The name's IPv4 addresses in network order, in the resolver's order.
uint32_t ResolveIPv4Addresses(const char* name, std::vector<uint32_t>& addresses);

}  // namespace Platform
