#include "core/JsonFields.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace JsonFields {

std::string TimeText(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    auto micros = (sinceEpoch - seconds).count();
    if (micros < 0) {  // before 1970: the fraction counts forward from the second before
        micros += 1000000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t whole = std::time_t(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%06dZ", int(micros));
    return text;
}

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The two digits of each 12 bits: a lookup per half of a group instead of one per digit,
// as every message of the JSON log is written in base64 too.
struct DigitPairs {
    char Pair[4096][2];
    constexpr DigitPairs() : Pair()
    {
        for (int bits = 0; bits < 4096; ++bits) {
            Pair[bits][0] = Alphabet[bits >> 6];
            Pair[bits][1] = Alphabet[bits & 63];
        }
    }
};
constexpr DigitPairs Pairs;

}  // namespace

void AppendBase64(std::string& out, const void* data, size_t length)
{
    const size_t start = out.size();
    out.resize(start + (length + 2) / 3 * 4);
    WriteBase64(out.data() + start, data, length);
}

size_t WriteBase64(char* out, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    char* to = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        std::memcpy(to, Pairs.Pair[group >> 12], 2);
        std::memcpy(to + 2, Pairs.Pair[group & 4095], 2);
        to += 4;
    }
    if (const size_t left = length - i; left != 0) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        *to++ = Alphabet[group >> 18];
        *to++ = Alphabet[(group >> 12) & 63];
        *to++ = left == 2 ? Alphabet[(group >> 6) & 63] : '=';
        *to++ = '=';
    }
    return size_t(to - out);
}

bool DecodeBase64(std::string_view text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (padding == 1 && text[i + 2] == '=')
            return false;  // "x=y=" pads in the wrong place
        uint32_t group = 0;
        for (int k = 0; k < 4 - padding; ++k) {
            const int value = DigitValue(text[i + size_t(k)]);
            if (value < 0)
                return false;
            group |= uint32_t(value) << (18 - 6 * k);
        }
        bytes.push_back(char(group >> 16));
        if (padding < 2)
            bytes.push_back(char((group >> 8) & 0xFF));
        if (padding < 1)
            bytes.push_back(char(group & 0xFF));
    }
    return true;
}

}  // namespace JsonFields
