/*
 * Maps private anonymous pages, zero-filled by the kernel, and unmaps them; the caller must keep
 * the size for UnmapPages.
 */
#include "engine/platform/PageBlocks.h"

#include <sys/mman.h>

namespace Platform {

uint8_t* MapPages(size_t size)
{
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void UnmapPages(uint8_t* block, size_t size)
{
    if (block != nullptr)
        munmap(block, size);
}

}  // namespace Platform
