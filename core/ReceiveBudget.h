#pragma once
// The bound on unfinished messages across all connections: each connection's receive
// memory keeps the start of a datablock or line until its rest arrives (up to
// MaxMessageBytes each), and all of them together keep at most MaxUnfinishedBytes.
// One per worker, used on the worker thread only.

#include <cstdint>
#include <unordered_map>

class MemoryBuffer;
class LogSink;
class SocketIpList;

inline constexpr uint64_t MaxUnfinishedBytes = 256u * 1024 * 1024;

class ReceiveBudget {
public:
    explicit ReceiveBudget(uint64_t limit = MaxUnfinishedBytes) : Limit(limit) {}

    // What the connection kept after its last receive call.
    uint32_t Held(uint32_t socket) const;
    // How many of those bytes are known to hold no line feed: all of them when that call was
    // in Telnet mode, none after another mode.
    uint32_t SearchedForLineFeed(uint32_t socket) const;
    // Keeping length bytes for the connection would take all of them over the limit.
    bool WouldExceed(uint32_t socket, uint32_t length) const;
    // After a receive routine: what the memory still holds is the connection's unfinished
    // message. When keeping it would take all connections over the limit, that is reported
    // in one line and the memory discarded, as the limit of one connection does.
    // lineSearched: the routine was Telnet's, which leaves no line feed behind.
    void Settle(uint32_t socket, MemoryBuffer& memory, LogSink& log, bool lineSearched);
    // The connection has ended, or a new one has been given its socket.
    void Forget(uint32_t socket);
    // Forgets every connection that the list does not name.
    void Retain(const SocketIpList& connected);
    uint64_t Total() const { return Sum; }

private:
    uint64_t Limit;
    uint64_t Sum = 0;
    struct Unfinished {
        uint32_t Length = 0;
        bool LineSearched = false;
    };
    std::unordered_map<uint32_t, Unfinished> Kept;
};
