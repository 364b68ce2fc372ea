#pragma once
// Finding the bytes of a kind in text sixteen bytes at a time, with the compilers' generic
// vectors (SSE2 on x86-64, NEON on ARM), and 64 bytes a round while none is found: the
// log looks at every byte it writes, and most texts hold none of the bytes it looks for.
// Stateless, but for a Finder, which belongs to the thread that uses it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ByteScan {

using Bytes = signed char __attribute__((vector_size(16)));

// The lanes of found that are set (-1) as the low 16 bits of a mask, lane 0 the lowest.
// LaneMaskPortable serves any target; LaneMask is the target's own instruction where there
// is one (SSE2's pmovmskb), and LaneMaskPortable elsewhere.
inline uint32_t LaneMaskPortable(Bytes found)
{
    uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    uint32_t mask = 0;
    for (int half = 0; half < 2; ++half) {
        uint64_t word = halves[half];
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);  // lane 0 in the lowest byte
        // Each byte's top bit lands in the top byte, lane i at bit 56 + i; no two products
        // share a bit, so nothing carries.
        mask |= uint32_t(((word & 0x8080808080808080u) * 0x0002040810204081u) >> 56) << (8 * half);
    }
    return mask;
}

inline uint32_t LaneMask(Bytes found)
{
#if defined(__SSE2__)
    using Chars = char __attribute__((vector_size(16)));
    return unsigned(__builtin_ia32_pmovmskb128(Chars(found)));
#else
    return LaneMaskPortable(found);
#endif
}

// The first byte from at on for which matches holds, or end. matches takes either Bytes
// (and gives -1 in the lanes of the bytes sought, 0 elsewhere) or one signed char (and
// gives whether it is sought), as a generic lambda written for one byte does. Mask reads
// the lanes; the tests run the portable one here too.
template <typename Matches, uint32_t (*Mask)(Bytes) = LaneMask>
const char* FindFirst(const char* at, const char* const end, Matches matches)
{
    // The place of the first match in the sixteen bytes, past the first `seen`; 16 for none.
    const auto firstOf = [&matches](const char* sixteen, int seen) {
        Bytes bytes;
        std::memcpy(&bytes, sixteen, sizeof bytes);
        const uint32_t found = Mask(matches(bytes)) & (0xFFFFu << seen);
        return found != 0 ? std::countr_zero(found) : 16;
    };
    const char* const begin = at;
    // One lane test for four vectors; the loop below finds the place in a round that holds one.
    for (; end - at >= 64; at += 64) {
        Bytes part[4];
        std::memcpy(part, at, sizeof part);
        if (Mask(matches(part[0]) | matches(part[1]) | matches(part[2]) | matches(part[3])) != 0)
            break;
    }
    for (; end - at >= 16; at += 16) {
        const int place = firstOf(at, 0);
        if (place < 16)
            return at + place;
    }
    if (at == end)
        return end;
    if (end - begin >= 16) {
        // The last sixteen bytes, of which those in front of at were looked at already.
        const char* const last = end - 16;
        const int place = firstOf(last, int(at - last));
        return place < 16 ? last + place : end;
    }
    for (; at < end; ++at)
        if (matches(static_cast<signed char>(*at)))
            return at;
    return end;
}

// Finds, front to back, each byte of one text for which matches holds (as for FindFirst),
// from the mask of one block of 64 bytes at a time: a walk over many short lines looks at
// each byte once, where a FindFirst per line would start afresh at every line.
template <typename Matches, uint32_t (*Mask)(Bytes) = LaneMask>
class Finder {
public:
    Finder(const char* begin, const char* end, Matches matches = {}) : Block(begin), End(end), Match(matches)
    {
        Load();
    }

    // The first byte from at on for which matches holds, or end. at lies in the text and
    // never before the at of the call before.
    const char* Next(const char* at)
    {
        for (;;) {
            if (at - Block >= 64) {
                Block = at;
                Load();
            }
            const uint64_t found = Found & (~uint64_t(0) << (at - Block));
            if (found != 0)
                return Block + std::countr_zero(found);
            if (End - Block <= 64)
                return End;
            at = Block + 64;
        }
    }

private:
    // The mask of the block at Block, which ends at End when less than 64 bytes are left.
    void Load()
    {
        const ptrdiff_t left = End - Block;
        if (left >= 64) {
            Bytes part[4];
            std::memcpy(part, Block, sizeof part);
            Found = uint64_t(Mask(Match(part[0]))) | uint64_t(Mask(Match(part[1]))) << 16 |
                    uint64_t(Mask(Match(part[2]))) << 32 | uint64_t(Mask(Match(part[3]))) << 48;
            return;
        }
        Found = 0;
        for (ptrdiff_t i = 0; i < left; ++i)
            if (Match(static_cast<signed char>(Block[i])))
                Found |= uint64_t(1) << i;
    }

    const char* Block;  // the block that Found describes
    const char* const End;
    Matches Match;
    uint64_t Found = 0;
};

}  // namespace ByteScan
