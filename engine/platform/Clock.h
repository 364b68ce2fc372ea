#pragma once
// The system's 32-bit millisecond tick counter, which wraps after about 49.7 days.

#include <cstdint>

namespace Platform {

uint32_t TickCount32();

}  // namespace Platform
