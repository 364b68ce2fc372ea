#pragma once
// A growable byte buffer whose used bytes always start at the front of its block.
// Blocks of MappedBlockSize and more come from the system's pages, not the heap, so that
// replacing a big block by a small one (Allocate) gives the memory back at once.
// No locking: the owner decides which thread uses it.

#include <cstdint>

class MemoryBuffer {
public:
    static constexpr uint32_t MappedBlockSize = 1 << 20;

    MemoryBuffer() = default;
    explicit MemoryBuffer(uint32_t capacity) { Allocate(capacity); }
    ~MemoryBuffer() { FreeBlock(Block, Size); }
    MemoryBuffer(const MemoryBuffer&) = delete;
    MemoryBuffer& operator=(const MemoryBuffer&) = delete;

    // Replaces the block by one of `capacity` bytes and empties the buffer.
    void Allocate(uint32_t capacity);
    // Appends n bytes, doubling the block (or more, if that is still short) when it is full.
    void Append(const void* source, uint32_t n);
    // Drops the first n bytes; any n beyond Length() empties the buffer.
    void RemoveFront(uint32_t n);

    // Room behind the used bytes, and taking n bytes written there into use (n <= Spare()).
    uint32_t Spare() const { return Size - Used; }
    void CommitSpare(uint32_t n) { Used += n <= Spare() ? n : Spare(); }

    uint8_t* Data() { return Block; }
    const uint8_t* Data() const { return Block; }
    uint32_t Length() const { return Used; }
    uint32_t Capacity() const { return Size; }

private:
    // Throws std::bad_alloc as new does.
    static uint8_t* NewBlock(uint32_t size);
    static void FreeBlock(uint8_t* block, uint32_t size);

    uint8_t* Block = nullptr;
    uint32_t Size = 0;
    uint32_t Used = 0;
};
