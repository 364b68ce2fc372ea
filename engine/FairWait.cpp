#include "engine/FairWait.h"

#include <bit>

namespace {

// The first index in set after from, wrapping round; set is not empty.
uint32_t NextReadyAfter(uint64_t set, uint32_t from)
{
    const uint64_t after = from >= 63 ? 0 : set & (~uint64_t(0) << (from + 1));
    return uint32_t(std::countr_zero(after != 0 ? after : set));
}

}  // namespace

uint32_t FairWait::Next(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint32_t& error)
{
    uint64_t& round = ReadyInRound;
    round &= count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    uint32_t from = RoundRobin < count ? RoundRobin : count - 1;  // removals may have left it behind
    while (round != 0) {
        const uint32_t next = NextReadyAfter(round, from);
        WaitHandle stretch[Platform::MaxWaitHandles];
        uint32_t length = 0;
        for (uint32_t i = from;;) {  // all the way round when next is where we stand
            i = i + 1 >= count ? 0 : i + 1;
            stretch[length++] = handles[i];
            if (i == next)
                break;
        }
        uint64_t ready = 0;
        if ((error = Poll(stretch, length, 0, ready)) != 0)
            return Failed;
        if (ready != 0) {
            const uint32_t offset = from + 1 + uint32_t(std::countr_zero(ready));
            return Serve(handles, offset >= count ? offset - count : offset);
        }
        // No longer signalled: the table changed or the wake timer was armed anew.
        round &= ~(uint64_t(1) << next);
        from = next;
    }

    uint64_t ready = 0;
    if ((error = Poll(handles, count, 0, ready)) != 0)
        return Failed;
    if (ready == 0) {
        if ((error = Poll(handles, count, timeoutMs, ready)) != 0)
            return Failed;
        if (ready == 0)
            return TimedOut;
        RoundRobin = count - 1;  // the lowest signalled index comes first, as a plain wait gives
    }
    round = ready;
    return Serve(handles, NextReadyAfter(ready, RoundRobin));
}

uint32_t FairWait::Serve(const WaitHandle* handles, uint32_t index)
{
    RoundRobin = index;
    ReadyInRound &= ~(uint64_t(1) << index);
    Platform::ConsumeSignal(handles[index]);
    return index;
}
