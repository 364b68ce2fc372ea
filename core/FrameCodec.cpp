#include "core/FrameCodec.h"

#include "core/Datablock.h"
#include "core/LogEntries.h"
#include "core/ReceiveFraming.h"
#include "engine/MemoryBuffer.h"

#include <algorithm>
#include <cstring>

// As the demo modes' routines do, each Decode walks an offset through the memory and
// removes what it consumed with one RemoveFront at the end, and writes its entries into
// the worker's batch. A complete message of a length field or a fixed record logs as
// "Received entire message (N Bytes): '...'", as Prefixed's datablock does, N being the
// payload's bytes, the ones between the quotes; one ended by a delimiter as Telnet's line
// does, "Received entire message: '...'". A hex view dumps the whole frame.

namespace {

void LogMessage(LogEntries& entries, const uint8_t* payload, uint32_t length)
{
    entries.Plain("Received entire message (").Unsigned(length).Plain(" Bytes): '").Data(payload, length);
    entries.Text(payload, length).Plain("'").End();
}

// The whole memory from offset on is discarded after the line that says why.
uint32_t Discard(LogEntries& entries, const uint8_t* data, uint32_t offset, uint32_t total, HexView view)
{
    PrintHexDump(view, entries, data + offset, total - offset);
    return total;
}

}  // namespace

uint32_t LengthFieldCodec::Decode(MemoryBuffer& memory, LogEntries& entries, HexView view) const
{
    const uint8_t* data = memory.Data();
    const uint32_t total = memory.Length();
    const uint32_t front = Rule.HeaderBytes + Rule.FieldBytes;  // bytes in front of the payload
    uint32_t offset = 0;
    uint32_t messages = 0;
    for (;;) {
        const uint32_t n = total - offset;
        if (n < front)
            break;
        const uint64_t length = ReadLengthField(data + offset + Rule.HeaderBytes, Rule.FieldBytes, Rule.BigEndian);
        if (Rule.CountsItself && length < front) {
            // It does not cover its own header: the stream is out of step, start afresh.
            entries.Literal("Invalid Length= ").Unsigned(length).Literal(" Byte (less than ").Unsigned(front);
            entries.Literal("). ").Unsigned(n).Literal(" Bytes in RecvMemory discarded.").End();
            offset = Discard(entries, data, offset, total, view);
            break;
        }
        const uint64_t limit = Rule.CountsItself ? Rule.MaxMessage : Rule.MaxMessage - front;
        if (length > limit) {
            entries.Literal("Invalid Length= ").Unsigned(length).Literal(" Byte (more than ").Unsigned(limit);
            entries.Literal("). ").Unsigned(n).Literal(" Bytes in RecvMemory discarded.").End();
            offset = Discard(entries, data, offset, total, view);
            break;
        }
        const uint32_t frame = uint32_t(Rule.CountsItself ? length : length + front);
        if (frame > n) {
            entries.Unsigned(n).Literal(" Bytes in RecvMemory (Length= ").Unsigned(length);
            entries.Literal(" Byte) Waiting for more data...").End();
            break;
        }
        LogMessage(entries, data + offset + front, frame - front);
        PrintHexDump(view, entries, data + offset, frame);
        offset += frame;
        ++messages;
    }
    memory.RemoveFront(offset);
    return messages;
}

bool LengthFieldCodec::Encode(std::string& bytes, std::string& refusal) const
{
    const uint64_t front = Rule.HeaderBytes + Rule.FieldBytes;
    const uint64_t frame = bytes.size() + front;
    const uint64_t length = Rule.CountsItself ? frame : bytes.size();
    const uint64_t counted = Rule.FieldBytes == 8 ? UINT64_MAX : (uint64_t(1) << (8 * Rule.FieldBytes)) - 1;
    if (length > counted) {
        refusal = "Error: a length field of " + std::to_string(Rule.FieldBytes) + " Bytes counts up to " +
                  std::to_string(counted) + ", this frame needs " + std::to_string(length) + ". Nothing sent.";
        return false;
    }
    if (frame > Rule.MaxMessage) {
        refusal = "Error: the frame would be " + std::to_string(frame) + " Bytes, more than " +
                  std::to_string(Rule.MaxMessage) + ". Nothing sent.";
        return false;
    }
    std::string framed(Rule.HeaderBytes, '\0');
    framed.reserve(frame);
    AppendLengthField(framed, length, Rule.FieldBytes, Rule.BigEndian);
    framed += bytes;
    bytes.swap(framed);
    return true;
}

namespace {

// A line feed, carriage return or zero byte, which make a message not plain for the log,
// or the first byte of the delimiter.
struct NotPlainOrFirst {
    signed char First;
    template <typename Bytes>
    auto operator()(Bytes bytes) const
    {
        return LogEntries::NotPlainBytes{}(bytes) | (bytes == First);
    }
};

// A delimited message, as Telnet logs a line: without a count, which its waiting lines
// give. One known to hold no line feed, carriage return or zero byte goes in as it is.
constexpr std::string_view DelimitedBefore = "Received entire message: '";

void LogDelimited(LogEntries& entries, const char* payload, uint32_t length, bool plain)
{
    entries.Data(payload, length, DelimitedBefore.size());
    if (plain)
        entries.PlainEntry(DelimitedBefore, {payload, length}, "'");
    else
        entries.Plain(DelimitedBefore).Text(payload, length).Plain("'").End();
}

// The walk of DelimiterCodec::Decode, with what the finder stops at: bytes that make a
// message not plain and the delimiter's first byte.
template <typename Matches>
uint32_t DecodeDelimited(const Framing& rule, MemoryBuffer& memory, LogEntries& entries, uint32_t searched, HexView view,
                     Matches matches)
{
    const uint8_t* data = memory.Data();
    const uint32_t total = memory.Length();
    const uint32_t d = uint32_t(rule.Delimiter.size());
    const char* const delimiter = rule.Delimiter.data();
    const char* const text = reinterpret_cast<const char*>(data);
    const char* const end = text + total;
    // One walk over the memory finds each message's delimiter and whether the message is
    // plain, so that most go into the log as they are. A delimiter may have begun in the
    // last bytes searched; the searched ones were not looked at for plainness.
    const uint32_t skip = std::min(total, searched > d - 1 ? searched - (d - 1) : 0);
    ByteScan::Finder<Matches> finder(text + skip, end, matches);
    // Delimiters are short: a loop in place costs less than a call.
    const auto delimiterAt = [&](const char* place) {
        if (*place != delimiter[0] || uint32_t(end - place) < d)
            return false;
        for (uint32_t i = 1; i < d; ++i)
            if (place[i] != delimiter[i])
                return false;
        return true;
    };
    uint32_t offset = 0;
    uint32_t messages = 0;
    bool plain = skip == 0;
    const char* at = text + skip;
    for (;;) {
        at = finder.Next(at);  // one call, so that the walk stays in this loop
        if (at != end && !delimiterAt(at)) {
            plain = plain && *at != '\n' && *at != '\r' && *at != '\0';
            ++at;
            continue;
        }
        const uint32_t n = total - offset;
        if (at == end) {
            if (n > rule.MaxMessage) {
                entries.Unsigned(n).Literal(" Bytes in RecvMemory without delimiter (more than ").Unsigned(rule.MaxMessage);
                entries.Literal("). RecvMemory discarded.").End();
                offset = Discard(entries, data, offset, total, view);
            } else if (n != 0) {
                entries.Unsigned(n).Literal(" Bytes in RecvMemory. Waiting for delimiter...").End();
            }
            break;
        }
        const uint32_t length = uint32_t(at - (text + offset));
        LogDelimited(entries, text + offset, length, plain);
        PrintHexDump(view, entries, data + offset, length + d);
        offset += length + d;
        ++messages;
        plain = true;
        at = text + offset;
    }
    memory.RemoveFront(offset);
    return messages;
}

}  // namespace

uint32_t DelimiterCodec::Decode(MemoryBuffer& memory, LogEntries& entries, uint32_t searched, HexView view) const
{
    // A first byte that is not plain anyway needs no test of its own: the finder is the
    // log's, without state.
    const char first = Rule.Delimiter[0];
    if (first == '\n' || first == '\r' || first == '\0')
        return DecodeDelimited(Rule, memory, entries, searched, view, LogEntries::NotPlainBytes{});
    return DecodeDelimited(Rule, memory, entries, searched, view, NotPlainOrFirst{static_cast<signed char>(first)});
}

bool DelimiterCodec::Encode(std::string& bytes, std::string&) const
{
    if (!bytes.ends_with(Rule.Delimiter))
        bytes += Rule.Delimiter;
    return true;
}

uint32_t FixedSizeCodec::Decode(MemoryBuffer& memory, LogEntries& entries, HexView view) const
{
    const uint8_t* data = memory.Data();
    const uint32_t total = memory.Length();
    const uint32_t record = Rule.RecordBytes;
    uint32_t offset = 0;
    uint32_t messages = 0;
    while (total - offset >= record) {
        LogMessage(entries, data + offset, record);
        PrintHexDump(view, entries, data + offset, record);
        offset += record;
        ++messages;
    }
    if (total != offset) {
        entries.Unsigned(total - offset).Literal(" Bytes in RecvMemory (Record= ").Unsigned(record);
        entries.Literal(" Byte) Waiting for more data...").End();
    }
    memory.RemoveFront(offset);
    return messages;
}

bool FixedSizeCodec::Encode(std::string& bytes, std::string& refusal) const
{
    if (bytes.size() == Rule.RecordBytes)
        return true;
    refusal = "Error: a record is " + std::to_string(Rule.RecordBytes) + " Bytes, the text is " +
              std::to_string(bytes.size()) + ". Nothing sent.";
    return false;
}

FrameCodec::FrameCodec(const Framing& framing) : Rule(framing), Mode(PresetOf(framing))
{
    switch (Rule.Cut) {
    case Framing::Kind::Whole:
        break;
    case Framing::Kind::LengthField:
        Kind = LengthFieldCodec(Rule);
        break;
    case Framing::Kind::Delimiter:
        Kind = DelimiterCodec(Rule);
        break;
    case Framing::Kind::Fixed:
        Kind = FixedSizeCodec(Rule);
        break;
    }
}

uint32_t FrameCodec::Decode(MemoryBuffer& memory, LogEntries& entries, uint32_t searched, HexView view) const
{
    switch (Mode) {
    case DemoMode::Normal:
        return ReceiveNormal(memory, entries, view);
    case DemoMode::Prefixed:
        return ReceivePrefixed(memory, entries, Rule.MaxMessage, view);
    case DemoMode::Telnet:
        return ReceiveTelnet(memory, entries, Rule.MaxMessage, searched, view);
    case DemoMode::Custom:
        break;
    }
    if (const auto* length = std::get_if<LengthFieldCodec>(&Kind))
        return length->Decode(memory, entries, view);
    if (const auto* delimiter = std::get_if<DelimiterCodec>(&Kind))
        return delimiter->Decode(memory, entries, searched, view);
    if (const auto* fixed = std::get_if<FixedSizeCodec>(&Kind))
        return fixed->Decode(memory, entries, view);
    return 0;
}

bool FrameCodec::Encode(std::string& bytes, std::string& refusal) const
{
    // Normal and Telnet send what was typed; Prefixed's datablock is a length field's frame.
    if (Mode == DemoMode::Normal || Mode == DemoMode::Telnet)
        return true;
    if (const auto* length = std::get_if<LengthFieldCodec>(&Kind))
        return length->Encode(bytes, refusal);
    if (const auto* delimiter = std::get_if<DelimiterCodec>(&Kind))
        return delimiter->Encode(bytes, refusal);
    if (const auto* fixed = std::get_if<FixedSizeCodec>(&Kind))
        return fixed->Encode(bytes, refusal);
    return true;
}
