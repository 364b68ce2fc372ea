#include "core/ConnectionCounters.h"

ConnectionCount& ConnectionCounters::Entry(uint32_t socket)
{
    auto [at, added] = Counts.try_emplace(socket);
    if (added) {
        at->second.Since = std::chrono::system_clock::now();
        at->second.SinceSteady = std::chrono::steady_clock::now();
    }
    return at->second;
}

void ConnectionCounters::Opened(uint32_t socket)
{
    std::lock_guard lock(Lock);
    Counts.erase(socket);
    Entry(socket);
}

void ConnectionCounters::Received(uint32_t socket, uint64_t bytes, uint64_t messages)
{
    std::lock_guard lock(Lock);
    ConnectionCount& count = Entry(socket);
    count.BytesIn += bytes;
    count.MessagesIn += messages;
    Total.BytesIn += bytes;
}

void ConnectionCounters::Sent(uint32_t socket, uint64_t bytes)
{
    std::lock_guard lock(Lock);
    ConnectionCount& count = Entry(socket);
    count.BytesOut += bytes;
    ++count.MessagesOut;
    Total.BytesOut += bytes;
}

void ConnectionCounters::Closed(uint32_t socket)
{
    std::lock_guard lock(Lock);
    Counts.erase(socket);
}

void ConnectionCounters::Clear()
{
    std::lock_guard lock(Lock);
    Counts.clear();
}

bool ConnectionCounters::Find(uint32_t socket, ConnectionCount& count) const
{
    std::lock_guard lock(Lock);
    const auto at = Counts.find(socket);
    if (at == Counts.end())
        return false;
    count = at->second;
    return true;
}

TrafficTotals ConnectionCounters::Totals() const
{
    std::lock_guard lock(Lock);
    return Total;
}
