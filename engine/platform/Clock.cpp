/*
 * Both coarser readings are cut down from the nanosecond one, so 1,999,999 ns reads as 1 ms, not
 * 2.
 */
#include "engine/platform/Clock.h"

#include <time.h>

namespace Platform {

uint64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

uint64_t MonotonicMs()
{
    return MonotonicNs() / 1000000;
}

uint32_t TickCount32()
{
    return uint32_t(MonotonicMs());
}

}  // namespace Platform
