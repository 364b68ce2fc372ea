/*
 * Handles the length field by shifts, so neither host byte order nor alignment matters.
 */
#include "core/Datablock.h"

uint32_t ReadBlocksize(const uint8_t* field)
{
    return uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
}

std::string EncodeDatablock(const std::string& payload)
{
    // A 5-byte payload gives 9, stored as 09 00 00 00.
    const uint32_t blocksize = uint32_t(payload.size()) + BlocksizeFieldBytes;
    std::string block;
    block.reserve(payload.size() + BlocksizeFieldBytes);
    for (uint32_t shift = 0; shift < 32; shift += 8)
        block += char(uint8_t(blocksize >> shift));
    block += payload;
    return block;
}
