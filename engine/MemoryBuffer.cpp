#include "engine/MemoryBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

void MemoryBuffer::Allocate(uint32_t capacity)
{
    Block.reset(new uint8_t[capacity]);
    Size = capacity;
    Used = 0;
}

void MemoryBuffer::Append(const void* source, uint32_t n)
{
    if (n == 0)
        return;
    const uint64_t needed = uint64_t(Used) + n;
    if (needed > UINT32_MAX)
        throw std::bad_alloc();  // the 32-bit length cannot describe it
    if (needed > Size) {
        const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(2 * uint64_t(Size), needed), UINT32_MAX);
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
        if (Used != 0)
            std::memcpy(bigger.get(), Block.get(), Used);
        Block = std::move(bigger);
        Size = uint32_t(grown);
    }
    std::memcpy(Block.get() + Used, source, n);
    Used = uint32_t(needed);
}

void MemoryBuffer::RemoveFront(uint32_t n)
{
    n = std::min(n, Used);
    if (n == 0)
        return;
    std::memmove(Block.get(), Block.get() + n, Used - n);
    Used -= n;
}
