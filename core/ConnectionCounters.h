#pragma once
// What the core counts of each connection, for the front ends' views of them (the window's
// table and chart, the terminal's /stats): bytes and messages each way and since when it
// has been connected, kept as the worker reads and Send sends, never read back out of the
// log. A connection is known by its handle from its FD_ACCEPT or FD_CONNECT to its close:
// the worker reports those in order, so a handle used again starts from nothing.
//
// Threads: any. The worker counts what it reads, the owner's thread what Send gives the
// engine; a view takes a copy.

#include "engine/EngineTypes.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

struct ConnectionCount {
    std::chrono::system_clock::time_point Since;   // for the clock a person reads
    std::chrono::steady_clock::time_point SinceSteady;  // for how long
    uint64_t BytesIn = 0;
    uint64_t BytesOut = 0;
    uint64_t MessagesIn = 0;
    uint64_t MessagesOut = 0;
};

// Every connection's bytes together since the core began, closed ones included: what a
// rate over all of them is taken from.
struct TrafficTotals {
    uint64_t BytesIn = 0;
    uint64_t BytesOut = 0;
};

// One row of a view: what the engine lists of an open connection beside what the core
// counted of it.
struct ConnectionStats {
    ListedSocket Listed;    // handle, identity, peer, silence, a send still going out
    ConnectionCount Count;
    bool PeerIsClient = false;            // a client of this server, else this client's server
    std::optional<uint64_t> IdleLeftMs;   // before the idle limit closes it; none without one
    uint64_t ConnectedMs = 0;
};

class ConnectionCounters {
public:
    // A connection has come up under socket; what was counted under the handle before goes.
    void Opened(uint32_t socket);
    // The worker read bytes on socket, in which the framing found messages complete.
    void Received(uint32_t socket, uint64_t bytes, uint64_t messages);
    // The engine took one message of bytes (its frame included) for socket.
    void Sent(uint32_t socket, uint64_t bytes);
    void Closed(uint32_t socket);
    // Forgets every connection (the engine is closed); the totals stay.
    void Clear();

    // The count of the connection under socket; false when none is known.
    bool Find(uint32_t socket, ConnectionCount& count) const;
    TrafficTotals Totals() const;

private:
    ConnectionCount& Entry(uint32_t socket);  // under the lock

    mutable std::mutex Lock;
    std::unordered_map<uint32_t, ConnectionCount> Counts;
    TrafficTotals Total;
};
