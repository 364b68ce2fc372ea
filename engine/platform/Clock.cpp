#include "engine/platform/Clock.h"

#include <time.h>

namespace Platform {

uint64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

uint32_t TickCount32()
{
    return uint32_t(MonotonicMs());
}

}  // namespace Platform
