/*
 * Tracks how many unfinished bytes each socket's receive memory holds, and their sum, against one
 * limit. Settle records the state after a receive routine, while Forget and Retain drop entries.
 * Each change to Kept changes Sum by the same length, so the two stay in step.
 */
#include "core/ReceiveBudget.h"

#include "core/LogSink.h"
#include "engine/MemoryBuffer.h"
#include "engine/SocketIpList.h"
#include "engine/TcpSocket.h"

#include <algorithm>
#include <unordered_set>

uint32_t ReceiveBudget::Held(uint32_t socket) const
{
    const auto kept = Kept.find(socket);
    return kept == Kept.end() ? 0 : kept->second.Length;
}

uint32_t ReceiveBudget::SearchedForLineFeed(uint32_t socket) const
{
    const auto kept = Kept.find(socket);
    return kept == Kept.end() || !kept->second.LineSearched ? 0 : kept->second.Length;
}

bool ReceiveBudget::WouldExceed(uint32_t socket, uint32_t length) const
{
    // The old length comes off first because the new one replaces it: with Limit 100, Sum 90 and
    // 30 held, a new length of 40 gives exactly 100 and fits.
    return Sum - Held(socket) + length > Limit;
}

void ReceiveBudget::Settle(uint32_t socket, MemoryBuffer& memory, LogSink& log, bool lineSearched)
{
    uint32_t length = memory.Length();
    if (WouldExceed(socket, length)) {
        log.Print("%u Bytes in RecvMemory discarded: all connections together would keep more than %llu Bytes unfinished.",
                  length, static_cast<unsigned long long>(Limit));
        memory.Allocate(std::min(memory.Capacity(), RecvScratchSize));  // gives its block back too
        length = 0;
    }
    // The old entry must go first: emplace would not overwrite it, yet Sum would still grow.
    Forget(socket);
    if (length != 0) {
        Kept.emplace(socket, Unfinished{length, lineSearched});
        Sum += length;
    }
}

void ReceiveBudget::Forget(uint32_t socket)
{
    const auto kept = Kept.find(socket);
    if (kept == Kept.end())
        return;
    Sum -= kept->second.Length;
    Kept.erase(kept);
}

void ReceiveBudget::Retain(const SocketIpList& connected)
{
    std::unordered_set<uint32_t> listed;
    for (uint32_t i = 0; i < connected.Count(); ++i)
        listed.insert(connected.SocketAt(i));
    for (auto kept = Kept.begin(); kept != Kept.end();) {
        if (listed.contains(kept->first)) {
            ++kept;
        } else {
            Sum -= kept->second.Length;
            // erase returns the next entry, so the loop does not advance here.
            kept = Kept.erase(kept);
        }
    }
}
