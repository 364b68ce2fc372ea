#pragma once
// Big byte blocks in whole pages straight from the system. Freeing one hands its memory
// back at once, where the heap may keep a freed block for later. Thread-safe.

#include <cstddef>
#include <cstdint>

namespace Platform {

// nullptr when the system has no memory for it.
uint8_t* MapPages(size_t size);
void UnmapPages(uint8_t* block, size_t size);

}  // namespace Platform
