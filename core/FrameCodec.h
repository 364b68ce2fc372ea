#pragma once
// The codecs of the framings (Framing.h): each reads its frames from a connection's
// receive memory, logging every complete message and removing exactly its bytes, and
// writes the frame a sent text travels in. Reading and writing of one framing sit side by
// side in its codec. The presets read through the demo modes' own routines
// (ReceiveFraming.h) with their log texts; Normal and Telnet send a text as it is, Prefixed
// in its datablock. Stateless once made; the worker reads while the owner writes.

#include "core/Framing.h"
#include "core/HexDump.h"

#include <cstdint>
#include <string>
#include <variant>

class MemoryBuffer;
class LogEntries;

// HeaderBytes of zeros, the field, the payload. A text the field cannot count, or whose
// frame is beyond the largest message, is refused.
class LengthFieldCodec {
public:
    explicit LengthFieldCodec(const Framing& framing) : Rule(framing) {}
    uint32_t Decode(MemoryBuffer& memory, LogEntries& entries, HexView view) const;
    bool Encode(std::string& bytes, std::string& refusal) const;

private:
    Framing Rule;
};

// Messages end with the delimiter. A text that does not end with it gets it added.
class DelimiterCodec {
public:
    explicit DelimiterCodec(const Framing& framing) : Rule(framing) {}
    // searched: the bytes at the front known to hold no delimiter (what the last call left).
    uint32_t Decode(MemoryBuffer& memory, LogEntries& entries, uint32_t searched, HexView view) const;
    bool Encode(std::string& bytes, std::string& refusal) const;

private:
    Framing Rule;
};

// Records of RecordBytes each. A text of another size is refused: padding or cutting it
// would send what was not typed, with a filler the protocol may not take.
class FixedSizeCodec {
public:
    explicit FixedSizeCodec(const Framing& framing) : Rule(framing) {}
    uint32_t Decode(MemoryBuffer& memory, LogEntries& entries, HexView view) const;
    bool Encode(std::string& bytes, std::string& refusal) const;

private:
    Framing Rule;
};

class FrameCodec {
public:
    explicit FrameCodec(const Framing& framing = {});
    const Framing& Description() const { return Rule; }
    // The demo mode this is a preset of, or Custom.
    DemoMode Preset() const { return Mode; }

    // Logs the complete messages at the front of memory and removes them; searched as
    // DelimiterCodec's (unused by the other kinds). Each Decode returns the count of complete
    // messages it logged.
    uint32_t Decode(MemoryBuffer& memory, LogEntries& entries, uint32_t searched, HexView view) const;
    // What Decode leaves holds no delimiter: the next call may start its search behind it.
    bool LeavesNoDelimiter() const { return Rule.Cut == Framing::Kind::Delimiter; }
    // bytes (the text to send) becomes its frame; false with the one line that says why
    // not, bytes untouched.
    bool Encode(std::string& bytes, std::string& refusal) const;

private:
    Framing Rule;
    DemoMode Mode;
    std::variant<std::monostate, LengthFieldCodec, DelimiterCodec, FixedSizeCodec> Kind;
};
