#pragma once
// How a stream is cut into messages, as a value: a length field, a delimiter, fixed-size
// records, or none (whatever arrived). The three demo modes are presets of it. Its short
// text is the one --frame takes (FramingGrammar below) and the one a front end can show.
// FrameCodec.h reads and writes frames by it.

#include "core/DemoMode.h"
#include "core/ReceiveFraming.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The most bytes a length field may follow: a fixed header of the protocol's own.
inline constexpr uint32_t MaxFrameHeaderBytes = 64;

struct Framing {
    enum class Kind { Whole, LengthField, Delimiter, Fixed };
    Kind Cut = Kind::Whole;

    // LengthField: HeaderBytes bytes of the protocol's own, then the field of FieldBytes
    // (1, 2, 4 or 8), then the payload. A field that counts itself counts the whole frame
    // (header, field, payload); one that does not (exclusive) counts the payload alone.
    uint32_t HeaderBytes = 0;
    uint32_t FieldBytes = 4;
    bool BigEndian = false;
    bool CountsItself = true;
    // Delimiter: the bytes that end each message (at least one).
    std::string Delimiter;
    // Fixed: the bytes of every record.
    uint32_t RecordBytes = 0;
    // The largest frame a length field may announce, or the most bytes kept while waiting
    // for a delimiter; beyond it the connection's receive memory is discarded.
    uint32_t MaxMessage = MaxMessageBytes;

    bool operator==(const Framing&) const = default;
};

// The framing of a demo mode (Custom has none: Whole).
Framing PresetFraming(DemoMode mode);
// The demo mode whose cut this is, whatever its largest message, or Custom: a length
// field of 4 bytes, little-endian, counting itself, without header is Prefixed; a line
// feed as the delimiter is Telnet. They are logged as those modes are.
DemoMode PresetOf(const Framing& framing);

// The short text of a framing, as ParseFraming takes it back: "len:2:be:exclusive",
// "delim:\r\n", "fixed:16", "none". Every byte of a delimiter outside the printable
// ASCII letters, digits and punctuation is written as an escape, so the text is safe to show.
std::string FramingText(const Framing& framing);

struct FramingParse {
    std::optional<Framing> Value;
    std::string Problem;  // why the text is no framing, for one line
};
// The grammar (fields between colons, in any order after the kind's own):
//   none
//   len:SIZE:ORDER[:exclusive][:header=N][:max=BYTES]   SIZE 1|2|4|8, ORDER le|be, N 0..64
//   delim:TEXT[:max=BYTES]    TEXT with \n \r \t \0 \\ \xHH escapes (a colon as \x3a)
//   delim:hex:HEX[:max=BYTES] HEX pairs of hex digits, spaces allowed between them
//   fixed:BYTES               BYTES 1 up to MaxMessageBytes
// max: 1 up to MaxMessageBytes (the default).
FramingParse ParseFraming(std::string_view text);
