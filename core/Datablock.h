#pragma once
// Length fields: Prefixed mode's datablock (a 4-byte little-endian Blocksize, the 4 bytes
// included, then the payload) and the fields of other framings, 1 to 8 bytes in either
// byte order. The one place that writes and reads a length field. Stateless.

#include <cstdint>
#include <string>

inline constexpr uint32_t BlocksizeFieldBytes = 4;

// The Blocksize at the front of a datablock (at least BlocksizeFieldBytes readable).
uint32_t ReadBlocksize(const uint8_t* field);
// payload as one datablock: its Blocksize field, then the payload. The caller keeps the
// payload short enough for the field (the program's texts are far below 4 GiB).
std::string EncodeDatablock(const std::string& payload);

// A field of `bytes` bytes (1 to 8) at field.
uint64_t ReadLengthField(const uint8_t* field, uint32_t bytes, bool bigEndian);
// value's low `bytes` bytes appended to out as such a field.
void AppendLengthField(std::string& out, uint64_t value, uint32_t bytes, bool bigEndian);
