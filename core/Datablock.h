#pragma once
// The datablock of Prefixed mode: a 4-byte little-endian Blocksize, the 4 bytes included,
// then the payload. The one place that writes and reads the length field. Stateless.

#include <cstdint>
#include <string>

inline constexpr uint32_t BlocksizeFieldBytes = 4;

// The Blocksize at the front of a datablock (at least BlocksizeFieldBytes readable).
uint32_t ReadBlocksize(const uint8_t* field);
// payload as one datablock: its Blocksize field, then the payload. The caller keeps the
// payload short enough for the field (the program's texts are far below 4 GiB).
std::string EncodeDatablock(const std::string& payload);
