#pragma once
// Plain byte-by-byte references for the fuzz targets of text that reaches a terminal: the
// UTF-8 check follows the table of well-formed byte sequences in the Unicode standard (3.9,
// table 3-7), written as slowly and plainly as possible.

#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace PlainText {

using Fuzz::Check;

// The length of the well-formed sequence at the front of text, 0 when none starts there.
inline size_t WellFormedLength(std::string_view text)
{
    struct Row {
        uint8_t LeadFrom, LeadTo, SecondFrom, SecondTo;
        size_t Length;
    };
    static constexpr Row Rows[] = {
        {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
        {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
        {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
    };
    const auto at = [&text](size_t i) { return uint8_t(text[i]); };
    for (const Row& row : Rows) {
        if (at(0) < row.LeadFrom || at(0) > row.LeadTo)
            continue;
        if (text.size() < row.Length)
            return 0;
        if (row.Length > 1 && (at(1) < row.SecondFrom || at(1) > row.SecondTo))
            return 0;
        for (size_t i = 2; i < row.Length; ++i)
            if (at(i) < 0x80 || at(i) > 0xBF)
                return 0;
        return row.Length;
    }
    return 0;
}

// Is the character at the front of text (well formed, length bytes) one to escape?
inline bool IsControl(std::string_view text, size_t length)
{
    const uint8_t lead = uint8_t(text[0]);
    if (length == 1)
        return (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
    return lead == 0xC2 && uint8_t(text[1]) <= 0x9F;  // U+0080 to U+009F
}

inline std::string Escaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = WellFormedLength(text.substr(i));
        const size_t bytes = length == 0 ? 1 : length;
        if (length == 0 || IsControl(text.substr(i), length)) {
            for (size_t k = 0; k < bytes; ++k) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(uint8_t(text[i + k])));
                out += hex;
            }
        } else {
            out.append(text, i, bytes);
        }
        i += bytes;
    }
    return out;
}

// Nothing in text that a terminal could act on.
inline void CheckInert(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = WellFormedLength(text.substr(i));
        Check(length != 0, "only UTF-8 leaves");
        Check(!IsControl(text.substr(i), length), "no control character leaves");
        i += length;
    }
}


}  // namespace PlainText
