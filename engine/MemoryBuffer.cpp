/*
 * Keeps one block with its size and used length: growing copies the used bytes into a new block,
 * and dropping bytes shifts the rest to the front. The size alone decides whether a block came
 * from the heap or from pages, so Size must stay exactly what was passed to NewBlock.
 */
#include "engine/MemoryBuffer.h"

#include "engine/platform/PageBlocks.h"

#include <algorithm>
#include <cstring>
#include <new>

uint8_t* MemoryBuffer::NewBlock(uint32_t size)
{
    if (size < MappedBlockSize)
        return new uint8_t[size];
    uint8_t* block = Platform::MapPages(size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void MemoryBuffer::FreeBlock(uint8_t* block, uint32_t size)
{
    if (size < MappedBlockSize)
        delete[] block;
    else
        Platform::UnmapPages(block, size);
}

void MemoryBuffer::Allocate(uint32_t capacity)
{
    // Obtained before the old block is freed, so a throw leaves the buffer as it was.
    uint8_t* block = NewBlock(capacity);
    FreeBlock(Block, Size);
    Block = block;
    Size = capacity;
    Used = 0;
}

void MemoryBuffer::Append(const void* source, uint32_t n)
{
    // The source must not lie inside this buffer, because growing frees the old block before the
    // source is read.
    if (n == 0)
        return;
    const uint64_t needed = uint64_t(Used) + n;
    if (needed > UINT32_MAX)
        throw std::bad_alloc();  // the 32-bit length cannot describe it
    if (needed > Size) {
        // With Size 100 and Used 90, appending 50 needs 140 and grows to 200, while appending 200
        // needs 290 and gets just that.
        const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(2 * uint64_t(Size), needed), UINT32_MAX);
        uint8_t* bigger = NewBlock(uint32_t(grown));
        if (Used != 0)
            std::memcpy(bigger, Block, Used);
        FreeBlock(Block, Size);
        Block = bigger;
        Size = uint32_t(grown);
    }
    std::memcpy(Block + Used, source, n);
    Used = uint32_t(needed);
}

void MemoryBuffer::RemoveFront(uint32_t n)
{
    n = std::min(n, Used);
    if (n == 0)
        return;
    std::memmove(Block, Block + n, Used - n);
    Used -= n;
}
