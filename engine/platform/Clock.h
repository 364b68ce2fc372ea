#pragma once
// The system's monotonic clock in nanoseconds and in milliseconds, and the 32-bit tick
// counter cut from it, which wraps after about 49.7 days.

#include <cstdint>

namespace Platform {

uint64_t MonotonicNs();
uint64_t MonotonicMs();
uint32_t TickCount32();

}  // namespace Platform
