// libFuzzer target for one kind of codec, chosen when building with -DFUZZ_CODEC= 0 (a
// length field), 1 (a delimiter) or 2 (fixed records). The input picks the framing (small
// limits reach the discard paths), then a text that the codec frames and must read back as
// one message, then a stream cut into reads of fuzzer-chosen sizes. After every read the
// codec runs, its invariants are checked, and it is compared with a plain reader written
// here that converts the whole memory and removes one message at a time: the log and the
// kept bytes must be the same.
#include "core/FrameCodec.h"

#include "core/Framing.h"
#include "core/HexDump.h"
#include "core/LogEntries.h"
#include "core/LogQueue.h"
#include "core/TextHelpers.h"
#include "engine/MemoryBuffer.h"
#include "tests/support/BufferText.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef FUZZ_CODEC
#error "build with -DFUZZ_CODEC=0, 1 or 2"
#endif

namespace {

using Fuzz::Check;

// The byte count printed is that of the payload the caller passes, so header and length field must
// already be left out of it.
void PlainMessage(LogQueue& log, const uint8_t* payload, uint32_t length)
{
    const std::string text = BytesToString(payload, length);
    log.Print("Received entire message (%u Bytes): '%s'", length, text.c_str());
}

[[maybe_unused]] void PlainDelimited(LogQueue& log, const uint8_t* payload, uint32_t length)
{
    const std::string text = BytesToString(payload, length);
    log.Print("Received entire message: '%s'", text.c_str());
}

// The dump reads the memory's own bytes, so it has to come before RemoveFront. Callers log the
// reason and the byte count first, since afterwards the length is 0.
void PlainDiscard(MemoryBuffer& m, LogQueue& log, HexView view)
{
    PrintHexDump(view, log, m.Data(), m.Length());
    m.RemoveFront(m.Length());
}

// Takes the most significant byte first, whichever end it lies at: bytes 01 02 give 258 as big
// endian and 513 as little endian. Eight bytes just fill the result, so no field size overflows
// it.
[[maybe_unused]] uint64_t PlainField(const uint8_t* at, uint32_t bytes, bool bigEndian)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        value = value * 256 + at[bigEndian ? i : bytes - 1 - i];
    return value;
}

// Cuts frames off the front until the field or the frame is incomplete, or the length is invalid.
// The payload alone is logged as the message, while the dump shows the whole frame with header and
// field.
[[maybe_unused]] void PlainLength(MemoryBuffer& m, LogQueue& log, const Framing& f, HexView view)
{
    const uint32_t front = f.HeaderBytes + f.FieldBytes;
    for (;;) {
        const uint32_t n = m.Length();
        if (n < front)
            return;
        const unsigned long long length = PlainField(m.Data() + f.HeaderBytes, f.FieldBytes, f.BigEndian);
        // A length that counts itself has to cover at least header and field; without this check
        // frame - front below would wrap around.
        if (f.CountsItself && length < front) {
            log.Print("Invalid Length= %llu Byte (less than %u). %u Bytes in RecvMemory discarded.", length, front, n);
            PlainDiscard(m, log, view);
            return;
        }
        // MaxMessage bounds the whole frame, so a field that counts the payload alone gets a limit
        // smaller by front: with front 4 and MaxMessage 68, a length of 64 passes and 65 is
        // discarded. Comparing before front is added keeps a huge 8-byte length from wrapping in
        // the sum below.
        const unsigned long long limit = f.CountsItself ? f.MaxMessage : f.MaxMessage - front;
        if (length > limit) {
            log.Print("Invalid Length= %llu Byte (more than %llu). %u Bytes in RecvMemory discarded.", length, limit, n);
            PlainDiscard(m, log, view);
            return;
        }
        const uint32_t frame = uint32_t(f.CountsItself ? length : length + front);
        // Nothing is removed here, so the next call reads the same field again and logs a new
        // waiting line if the frame is still short.
        if (frame > n) {
            log.Print("%u Bytes in RecvMemory (Length= %llu Byte) Waiting for more data...", n, length);
            return;
        }
        PlainMessage(log, m.Data() + front, frame - front);
        PrintHexDump(view, log, m.Data(), frame);
        m.RemoveFront(frame);
    }
}

// Searches the whole memory from its first byte every time and takes no count of bytes already
// searched, so a delimiter split over two reads is found here without any special handling.
[[maybe_unused]] void PlainDelimiter(MemoryBuffer& m, LogQueue& log, const Framing& f, HexView view)
{
    for (;;) {
        const uint32_t n = m.Length();
        const std::string text = n == 0 ? std::string() : std::string(reinterpret_cast<const char*>(m.Data()), n);
        const size_t at = text.find(f.Delimiter);
        if (at == std::string::npos) {
            // The limit counts only while no delimiter is found: a longer message whose delimiter
            // is already in memory is still delivered. Exactly MaxMessage bytes are kept, and an
            // empty memory logs nothing.
            if (n > f.MaxMessage) {
                log.Print("%u Bytes in RecvMemory without delimiter (more than %u). RecvMemory discarded.", n,
                          f.MaxMessage);
                PlainDiscard(m, log, view);
            } else if (n != 0) {
                log.Print("%u Bytes in RecvMemory. Waiting for delimiter...", n);
            }
            return;
        }
        // A delimiter at the very front gives an empty message. The log line leaves the delimiter
        // out, but the dump and the removal include it.
        PlainDelimited(log, m.Data(), uint32_t(at));
        PrintHexDump(view, log, m.Data(), at + f.Delimiter.size());
        m.RemoveFront(uint32_t(at + f.Delimiter.size()));
    }
}

// With records of 4 bytes, 10 bytes give two messages and a waiting line for the last 2. The loop
// ends only because RecordBytes is at least 1, which Pick ensures.
[[maybe_unused]] void PlainFixed(MemoryBuffer& m, LogQueue& log, const Framing& f, HexView view)
{
    while (m.Length() >= f.RecordBytes) {
        PlainMessage(log, m.Data(), f.RecordBytes);
        PrintHexDump(view, log, m.Data(), f.RecordBytes);
        m.RemoveFront(f.RecordBytes);
    }
    if (m.Length() != 0)
        log.Print("%u Bytes in RecvMemory (Record= %u Byte) Waiting for more data...", m.Length(), f.RecordBytes);
}

// The order of the Consume calls decides what each input means, so changing it gives saved inputs
// another framing. Without the small limit, MaxMessage keeps the default of Framing.
Framing Pick(FuzzedDataProvider& input)
{
    Framing f;
    const bool smallLimit = input.ConsumeBool();
#if FUZZ_CODEC == 0
    f.Cut = Framing::Kind::LengthField;
    static constexpr uint32_t Sizes[] = {1, 2, 4, 8};
    f.FieldBytes = Sizes[input.ConsumeIntegralInRange<uint32_t>(0, 3)];
    f.BigEndian = input.ConsumeBool();
    f.CountsItself = input.ConsumeBool();
    f.HeaderBytes = input.ConsumeIntegralInRange<uint32_t>(0, input.ConsumeBool() ? 3 : MaxFrameHeaderBytes);
    // The limit is never below header plus field, so MaxMessage - front in PlainLength cannot
    // wrap; an extra of 0 lets only empty payloads through.
    if (smallLimit)
        f.MaxMessage = f.HeaderBytes + f.FieldBytes + input.ConsumeIntegralInRange<uint32_t>(0, 64);
#elif FUZZ_CODEC == 1
    f.Cut = Framing::Kind::Delimiter;
    f.Delimiter = input.ConsumeBytesAsString(input.ConsumeIntegralInRange<size_t>(1, 4));
    // The provider returns fewer bytes than asked once the input runs out, so the delimiter can be
    // empty despite the minimum of 1. An empty one would be found at position 0 forever and
    // PlainDelimiter would never end.
    if (f.Delimiter.empty())
        f.Delimiter = "\n";
    if (smallLimit)
        f.MaxMessage = uint32_t(f.Delimiter.size()) + input.ConsumeIntegralInRange<uint32_t>(0, 64);
#else
    f.Cut = Framing::Kind::Fixed;
    f.RecordBytes = input.ConsumeIntegralInRange<uint32_t>(1, 32);
    (void)smallLimit;
#endif
    return f;
}

// searched is the number of bytes at the front of memory that an earlier call has already searched
// for a delimiter; 0 claims nothing.
void Run(const FrameCodec& codec, MemoryBuffer& memory, LogQueue& log, uint32_t searched, HexView view)
{
    LogEntries entries;
    codec.Decode(memory, entries, searched, view);
    entries.MoveTo(log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const Framing framing = Pick(input);
    const HexView view = input.ConsumeBool() ? HexView::On : HexView::Off;
    // Whatever the fuzzer made must be a framing --frame could give: the same after its text.
    const FramingParse parse = ParseFraming(FramingText(framing));
    Check(parse.Value && *parse.Value == framing, "the framing's text reads back as the framing");
    const FrameCodec codec(framing);
    if (codec.Preset() != DemoMode::Custom)
        return 0;  // the demo modes' routines have targets of their own

    // A text the codec frames is read back as that one message.
    {
        const std::string text = input.ConsumeRandomLengthString(300);
        std::string bytes = text, refusal;
        if (codec.Encode(bytes, refusal)) {
            Check(refusal.empty(), "no refusal for a framed text");
            MemoryBuffer memory;
            Fill(memory, bytes);
            LogQueue log, expected;
            Run(codec, memory, log, 0, HexView::Off);
            // A text that already ends in the delimiter is expected back without it: "ab\n" with
            // delimiter "\n" reads as "ab", with no empty message after it.
            const bool endsWithDelimiter = framing.Cut == Framing::Kind::Delimiter && text.ends_with(framing.Delimiter);
            const std::string payload = endsWithDelimiter ? text.substr(0, text.size() - framing.Delimiter.size()) : text;
            // A delimiter that begins inside the text cuts it sooner: compare only where none does.
            if (framing.Cut != Framing::Kind::Delimiter ||
                (payload + framing.Delimiter).find(framing.Delimiter) == payload.size()) {
                // With delimiter "aa" and payload "a", the joined "aaa" matches at 0 instead of 1,
                // so such a text is not compared.
                const auto* sent = reinterpret_cast<const uint8_t*>(payload.data());
                if (framing.Cut == Framing::Kind::Delimiter)
                    PlainDelimited(expected, sent, uint32_t(payload.size()));
                else
                    PlainMessage(expected, sent, uint32_t(payload.size()));
                Check(log.TakePending() == expected.TakePending(), "a framed text reads back as one message");
                Check(memory.Length() == 0, "a framed text leaves nothing behind");
            }
        } else {
            Check(!refusal.empty() && bytes == text, "a refusal says why and keeps the text");
        }
    }

    // Both readers get the same bytes but have their own memory and log, which live across reads
    // so that leftovers of one read meet the next.
    MemoryBuffer memory, plainMemory;
    LogQueue log, plainLog;
    while (input.remaining_bytes() > 0) {
        // Choosing the size uses up input even when it comes out as 0, so the loop ends. An empty
        // read still runs both readers on what was kept.
        const std::vector<uint8_t> read = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 512));
        // What the last call left was searched for a delimiter already.
        const uint32_t searched = codec.LeavesNoDelimiter() ? memory.Length() : 0;
        // searched has to be taken before this call; afterwards Length() would count the new bytes
        // as searched and a delimiter in them could be missed.
        memory.Append(read.data(), uint32_t(read.size()));
        plainMemory.Append(read.data(), uint32_t(read.size()));
        Run(codec, memory, log, searched, view);
#if FUZZ_CODEC == 0
        PlainLength(plainMemory, plainLog, framing, view);
        Check(memory.Length() < framing.MaxMessage + 1, "a length field keeps at most one frame's start");
#elif FUZZ_CODEC == 1
        PlainDelimiter(plainMemory, plainLog, framing, view);
        Check(memory.Length() <= framing.MaxMessage, "a delimiter keeps at most the limit");
        // Only whole delimiters are ruled out: the kept bytes may end in the start of one that the
        // next read completes.
        Check(Contents(memory).find(framing.Delimiter) == std::string::npos, "no delimiter is kept");
#else
        PlainFixed(plainMemory, plainLog, framing, view);
        Check(memory.Length() < framing.RecordBytes, "fixed records keep less than one");
#endif
        const std::string text = log.TakePending();
        // Comparing after each read stops at the first read where the two differ.
        Check(text == plainLog.TakePending(), "same log as the plain reader");
        Check(Contents(memory) == Contents(plainMemory), "same kept bytes as the plain reader");
        Check(text.empty() || text.ends_with("\r\n"), "log text ends in CR LF");
    }
    return 0;
}
