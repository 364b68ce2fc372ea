#include "core/Datablock.h"

uint32_t ReadBlocksize(const uint8_t* field)
{
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

std::string EncodeDatablock(const std::string& payload)
{
    std::string block;
    block.reserve(payload.size() + BlocksizeFieldBytes);
    AppendLengthField(block, uint32_t(payload.size()) + BlocksizeFieldBytes, BlocksizeFieldBytes, false);
    block += payload;
    return block;
}

uint64_t ReadLengthField(const uint8_t* field, uint32_t bytes, bool bigEndian)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value |= uint64_t(field[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
    return value;
}

void AppendLengthField(std::string& out, uint64_t value, uint32_t bytes, bool bigEndian)
{
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t shift = 8 * (bigEndian ? bytes - 1 - i : i);
        out += char(uint8_t(value >> shift));
    }
}
