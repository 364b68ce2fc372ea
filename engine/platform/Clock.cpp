#include "engine/platform/Clock.h"

#include <time.h>

namespace Platform {

uint32_t TickCount32()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

}  // namespace Platform
