#pragma once
// A MemoryBuffer's bytes as a string, and a string into a buffer.
#include "engine/MemoryBuffer.h"

#include <cstdint>
#include <string>

inline std::string Contents(const MemoryBuffer& memory)
{
    return memory.Length() == 0 ? std::string() : std::string(reinterpret_cast<const char*>(memory.Data()), memory.Length());
}

inline void Fill(MemoryBuffer& memory, const std::string& bytes)
{
    memory.Append(bytes.data(), uint32_t(bytes.size()));
}
