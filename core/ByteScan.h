#pragma once
// Finding the first byte of a kind in text sixteen bytes at a time, with the compilers'
// generic vectors (SSE2 on x86-64, NEON on ARM), and 64 bytes a round while none is found:
// the log looks at every byte it writes, and most texts hold none of the bytes it looks
// for. Stateless; any thread.

#include <bit>
#include <cstdint>
#include <cstring>

namespace ByteScan {

using Bytes = signed char __attribute__((vector_size(16)));

// The place of the first lane of found that is set (-1), past the first `seen` lanes; 16
// when there is none. FirstLanePortable serves any target; FirstLane is the target's own
// instruction where there is one (SSE2's lane mask), and FirstLanePortable elsewhere.
inline int FirstLanePortable(Bytes found, int seen)
{
    constexpr bool Little = std::endian::native == std::endian::little;
    uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    for (int half = 0; half < 2; ++half) {
        const int ignored = seen - half * 8 < 0 ? 0 : seen - half * 8;
        if (ignored >= 8)
            continue;
        const uint64_t word = halves[half] & (Little ? ~uint64_t(0) << (8 * ignored) : ~uint64_t(0) >> (8 * ignored));
        if (word != 0)
            return half * 8 + (Little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
    }
    return 16;
}

inline int FirstLane(Bytes found, int seen)
{
#if defined(__SSE2__)
    using Chars = char __attribute__((vector_size(16)));
    const unsigned mask = unsigned(__builtin_ia32_pmovmskb128(Chars(found))) & (0xFFFFu << seen);
    return mask != 0 ? std::countr_zero(mask) : 16;
#else
    return FirstLanePortable(found, seen);
#endif
}

// The first byte from at on for which matches holds, or end. matches takes either Bytes
// (and gives -1 in the lanes of the bytes sought, 0 elsewhere) or one signed char (and
// gives whether it is sought), as a generic lambda written for one byte does. Lane reads
// the lanes; the tests run the portable one here too.
template <typename Matches, int (*Lane)(Bytes, int) = FirstLane>
const char* FindFirst(const char* at, const char* const end, Matches matches)
{
    const auto firstOf = [&matches](const char* sixteen, int seen) {
        Bytes bytes;
        std::memcpy(&bytes, sixteen, sizeof bytes);
        return Lane(matches(bytes), seen);
    };
    const char* const begin = at;
    // One lane test for four vectors; the loop below finds the place in a round that holds one.
    for (; end - at >= 64; at += 64) {
        Bytes part[4];
        std::memcpy(part, at, sizeof part);
        if (Lane(matches(part[0]) | matches(part[1]) | matches(part[2]) | matches(part[3]), 0) < 16)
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

}  // namespace ByteScan
