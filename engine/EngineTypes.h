#pragma once
// The values an engine's callers and its parts share: the socket handle, the network
// event bits of an event report and the state bits of TcpSocket::GetState.

#include "engine/NetAddress.h"

#include <cstdint>

using SocketHandle = uint32_t;

// One socket as the engine lists it. The system may give a handle again as soon as its
// socket has closed; the identity is the engine's own and never given twice while the
// engine lives (0 names none).
struct ListedSocket {
    SocketHandle Socket = 0;
    uint32_t PeerIp = 0;  // network order; 0 for the listener and for an IPv6 peer
    uint64_t Identity = 0;
    NetAddress Peer;  // the whole address with its port, of either family; none for the listener
    uint64_t SilentMs = 0;     // since its last send or receive, as the idle limit counts
    bool SendPending = false;  // a block's remainder still waits for write events
};

// Network event bits.
constexpr uint32_t FD_READ = 0x1;
constexpr uint32_t FD_WRITE = 0x2;
constexpr uint32_t FD_OOB = 0x4;
constexpr uint32_t FD_ACCEPT = 0x8;
constexpr uint32_t FD_CONNECT = 0x10;
constexpr uint32_t FD_CLOSE = 0x20;
constexpr uint32_t FD_QOS = 0x40;
constexpr uint32_t FD_GROUP_QOS = 0x80;
constexpr uint32_t FD_ROUTING_INTERFACE_CHANGE = 0x100;
constexpr uint32_t FD_ADDRESS_LIST_CHANGE = 0x200;
constexpr uint32_t FD_ALL_EVENTS = 0x3FF;
// The engine's own event bit: the reported close belongs to a connection the idle check
// shut down.
constexpr uint32_t FD_TIMEOUT = 0x100000;

// State bits: a role, and whether a connection has come up in it.
constexpr uint32_t StateConnected = 1;
constexpr uint32_t StateServer = 2;
constexpr uint32_t StateClient = 4;

// The sockets one engine owns at most: a server's listener and 62 clients.
constexpr uint32_t MaxConnections = 63;
