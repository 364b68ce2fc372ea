// The framings and their codecs: --frame's texts, each codec's reading through real
// MemoryBuffers into the real log, and the frames it writes, read back by the same codec.
#include "core/FrameCodec.h"

#include "core/Framing.h"
#include "core/LogEntries.h"
#include "core/LogQueue.h"
#include "core/ReceiveFraming.h"
#include "engine/MemoryBuffer.h"
#include "tests/support/BufferText.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A refused text fails the running test through EXPECT and still yields a default Framing, so the
// caller carries on and reports its own mismatches too. ASSERT could not stand here, since a fatal
// assertion needs a function returning void.
Framing Parsed(const std::string& text)
{
    const FramingParse parse = ParseFraming(text);
    EXPECT_TRUE(parse.Value.has_value()) << text << ": " << parse.Problem;
    return parse.Value.value_or(Framing{});
}

// The codec of a framing text run over memory; its log.
std::string Decode(const FrameCodec& codec, MemoryBuffer& memory, uint32_t searched = 0, HexView view = HexView::Off)
{
    // Entries and log are new on each call, so the returned text holds only what this call logged.
    // The memory belongs to the caller and keeps its unfinished rest, which lets a test append
    // more bytes and decode again. The searched count tells the codec how many leading bytes an
    // earlier call already looked through for a delimiter.
    LogEntries entries;
    codec.Decode(memory, entries, searched, view);
    LogQueue log;
    entries.MoveTo(log);
    return log.TakePending();
}

// The count is the payload alone, without header or length field: Message("abc") gives "Received
// entire message (3 Bytes): 'abc'" and a line break. A payload holding a zero byte can't be
// expected through this helper, because the log cuts the shown text there while still counting the
// full size.
std::string Message(const std::string& payload)
{
    return "Received entire message (" + std::to_string(payload.size()) + " Bytes): '" + payload + "'\r\n";
}

// A delimited message, logged as Telnet logs a line.
std::string Delimited(const std::string& shown)
{
    return "Received entire message: '" + shown + "'\r\n";
}

}  // namespace

// Canonical may differ from Text: a default such as header=0 drops out, options come back in the
// order exclusive, header, max, and hex delimiters turn into escaped text. A colon inside a
// delimiter stays escaped as \x3a, because a bare one separates the parts. The preset depends on
// size and order but not on max, so len:4:le:max=1000 still counts as Prefixed.
TEST(Framing, TextsParseAndComeBackTheSame)
{
    struct Case {
        const char* Text;
        Framing::Kind Cut;
        DemoMode Preset;
        const char* Canonical;  // FramingText of what was parsed
    } const cases[] = {
        {"none", Framing::Kind::Whole, DemoMode::Normal, "none"},
        {"len:4:le", Framing::Kind::LengthField, DemoMode::Prefixed, "len:4:le"},
        {"len:4:le:max=1000", Framing::Kind::LengthField, DemoMode::Prefixed, "len:4:le:max=1000"},
        {"len:2:be", Framing::Kind::LengthField, DemoMode::Custom, "len:2:be"},
        {"len:4:be:exclusive", Framing::Kind::LengthField, DemoMode::Custom, "len:4:be:exclusive"},
        {"len:2:be:header=3", Framing::Kind::LengthField, DemoMode::Custom, "len:2:be:header=3"},
        {"len:8:le:max=100:exclusive:header=64", Framing::Kind::LengthField, DemoMode::Custom,
         "len:8:le:exclusive:header=64:max=100"},
        {"len:1:le:header=0", Framing::Kind::LengthField, DemoMode::Custom, "len:1:le"},
        {"delim:\\n", Framing::Kind::Delimiter, DemoMode::Telnet, "delim:\\n"},
        {"delim:hex:0a", Framing::Kind::Delimiter, DemoMode::Telnet, "delim:\\n"},
        {"delim:\\r\\n", Framing::Kind::Delimiter, DemoMode::Custom, "delim:\\r\\n"},
        {"delim:hex:00", Framing::Kind::Delimiter, DemoMode::Custom, "delim:\\x00"},
        {"delim:\\0:max=4096", Framing::Kind::Delimiter, DemoMode::Custom, "delim:\\x00:max=4096"},
        {"delim:hex:0D 0A:max=10", Framing::Kind::Delimiter, DemoMode::Custom, "delim:\\r\\n:max=10"},
        {"delim:END\\x3a", Framing::Kind::Delimiter, DemoMode::Custom, "delim:END\\x3a"},
        {"fixed:16", Framing::Kind::Fixed, DemoMode::Custom, "fixed:16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const Framing framing = Parsed(c.Text);
        EXPECT_EQ(framing.Cut, c.Cut);
        EXPECT_EQ(PresetOf(framing), c.Preset);
        EXPECT_EQ(FramingText(framing), c.Canonical);
        // The text form may change on the way, but the meaning may not: parsing the canonical text
        // has to give an equal Framing.
        EXPECT_EQ(Parsed(FramingText(framing)), framing);
    }
    // The table compares kinds and texts only, so a parser and writer that were wrong in the same
    // way could still agree. These two look at the parsed fields themselves: the escapes must have
    // become the two bytes CR and LF.
    EXPECT_EQ(Parsed("delim:\\r\\n").Delimiter, "\r\n");
    EXPECT_EQ(Parsed("len:2:be:header=3").HeaderBytes, 3u);
    // PresetOf must undo PresetFraming. Custom is left out of the loop, as the table above shows
    // many different framings sharing it.
    for (const DemoMode mode : {DemoMode::Normal, DemoMode::Prefixed, DemoMode::Telnet})
        EXPECT_EQ(PresetOf(PresetFraming(mode)), mode);
}

// Limits are tried one step outside their range: 65 header bytes where 64 is the most, 67108865
// where 67108864 is. A header of 99999999999 doesn't fit 32 bits and must be refused rather than
// wrap into range. With header=64 and an 8 byte field a frame takes at least 72 bytes, so max=70
// leaves no room even for an empty message.
TEST(Framing, MalformedTextsAreRefusedWithTheirReason)
{
    struct Case {
        const char* Text;
        const char* Reason;  // a part of the problem's line
    } const cases[] = {
        {"", "a framing is"},
        {"lines", "a framing is"},
        {"none:1", "a framing is"},
        {"len", "len:SIZE:ORDER"},
        {"len:2", "len:SIZE:ORDER"},
        {"len:3:le", "1, 2, 4 or 8 bytes, not '3'"},
        {"len:16:le", "1, 2, 4 or 8 bytes, not '16'"},
        {"len:0:le", "1, 2, 4 or 8 bytes"},
        {"len:x:le", "1, 2, 4 or 8 bytes"},
        {"len:2:middle", "le or be, not 'middle'"},
        {"len:2:be:header=65", "from 0 to 64"},
        {"len:2:be:header=-1", "from 0 to 64"},
        {"len:2:be:header=99999999999", "from 0 to 64"},
        {"len:2:be:inclusive", "unknown part 'inclusive'"},
        {"len:2:be:max=0", "from 1 to 67108864"},
        {"len:2:be:max=67108865", "from 1 to 67108864"},
        {"len:8:be:header=64:max=70", "smaller than the header"},
        {"delim:", "at least one byte"},
        {"delim:hex:", "at least one byte"},
        {"delim:hex:0", "pairs of hex digits"},
        {"delim:hex:zz", "pairs of hex digits"},
        {"delim:\\q", "escapes are"},
        {"delim:ab\\", "escapes are"},
        {"delim:\\x4", "escapes are"},
        {"delim:a:b", "delim:TEXT or delim:hex:HEX"},
        {"delim:abcd:max=3", "smaller than the delimiter"},
        {"fixed", "fixed:BYTES"},
        {"fixed:0", "fixed:BYTES"},
        {"fixed:67108865", "fixed:BYTES"},
        {"fixed:16:max=4", "fixed:BYTES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const FramingParse parse = ParseFraming(c.Text);
        EXPECT_FALSE(parse.Value.has_value());
        // Only a part of the problem is compared, so the wording around it may change without
        // breaking the test.
        EXPECT_NE(parse.Problem.find(c.Reason), std::string::npos) << parse.Problem;
    }
}

// Unless the framing is exclusive, the announced length covers header, field and payload: with
// header=3 and a 2 byte field, 7 leaves 2 bytes for "hi". Exclusive lengths count the payload
// alone, so the same message announces 2. A waiting line appears only once the whole length field
// has arrived; the lone "HD" or three bytes of a 4 byte field stay in memory without a line.
TEST(FrameCodec, LengthFieldsOfEverySizeAndOrder)
{
    struct Case {
        const char* Name;
        const char* Framing;
        // Inputs with zero bytes need the s suffix, since a plain literal would end at the first
        // zero when turned into a std::string. Literals are split after an escape such as "\x04"
        // "abc" because a, b and c are hex digits and would otherwise be read as part of the
        // escape.
        std::string Input;
        std::string ExpectedLog;
        // What Decode must leave in the memory: the frame it could not finish, with its header and
        // length field, so that the next read can complete it.
        std::string ExpectedKept;
    } const cases[] = {
        {"1 byte, counting itself", "len:1:le", "\x04" "abc" "\x01\x03"s,
         Message("abc") + Message("") + "1 Bytes in RecvMemory (Length= 3 Byte) Waiting for more data...\r\n", "\x03"},
        {"1 byte, exclusive, empty payload", "len:1:le:exclusive", "\x00\x02hi"s, Message("") + Message("hi"), ""},
        {"2 bytes big-endian", "len:2:be", "\x00\x07hello"s, Message("hello"), ""},
        {"2 bytes little-endian", "len:2:le", "\x07\x00hello"s, Message("hello"), ""},
        {"2 bytes big-endian, 258 announced", "len:2:be", "\x01\x02xy"s,
         "4 Bytes in RecvMemory (Length= 258 Byte) Waiting for more data...\r\n", "\x01\x02xy"s},
        {"4 bytes big-endian exclusive", "len:4:be:exclusive", "\x00\x00\x00\x03one\x00\x00\x00"s, Message("one"),
         "\x00\x00\x00"s},
        {"8 bytes little-endian", "len:8:le", "\x0b\0\0\0\0\0\0\0abc"s, Message("abc"), ""},
        {"8 bytes big-endian exclusive", "len:8:be:exclusive", "\0\0\0\0\0\0\0\x02ok"s, Message("ok"), ""},
        {"a header in front, counted", "len:2:be:header=3", "HDR\x00\x07hi"s, Message("hi"), ""},
        {"a header in front, exclusive", "len:2:be:exclusive:header=3", "HDR\x00\x02hiXY"s, Message("hi"), "XY"},
        {"only part of the header", "len:2:be:header=3", "HD", "", "HD"},
        {"two frames and a half", "len:2:be", "\x00\x04" "ab" "\x00\x05" "cde" "\x00\x09" "x"s,
         Message("ab") + Message("cde") + "3 Bytes in RecvMemory (Length= 9 Byte) Waiting for more data...\r\n",
         "\x00\x09x"s},
        {"a zero byte shown as the log does", "len:2:be:exclusive", "\x00\x03" "a\0b"s,
         "Received entire message (3 Bytes): 'a'\r\n", ""},
        {"at the largest message: kept", "len:2:be:max=6", "\x00\x06" "ab"s,
         "4 Bytes in RecvMemory (Length= 6 Byte) Waiting for more data...\r\n", "\x00\x06" "ab"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const FrameCodec codec(Parsed(c.Framing));
        MemoryBuffer memory;
        Fill(memory, c.Input);
        EXPECT_EQ(Decode(codec, memory), c.ExpectedLog);
        EXPECT_EQ(Contents(memory), c.ExpectedKept);
    }
}

// The lower bound is header plus field, so header=3 with a 2 byte field makes 4 too short and 5
// the least. The upper bound is set on the whole frame: with max=100, an exclusive 2 byte field
// may announce at most 98. The case of all ones guards the arithmetic, as adding the field's 8
// bytes to that value in 64 bits would wrap round to 7 and look acceptable.
TEST(FrameCodec, ImpossibleLengthsDiscardTheMemoryInOneLineAndTheStreamGoesOn)
{
    struct Case {
        const char* Name;
        const char* Framing;
        std::string Bad;
        // The start of the line, up to the number of discarded bytes. That number covers the bad
        // frame and what follows it, but not the good frame in front, which has been consumed by
        // then.
        std::string Reported;
    } const cases[] = {
        {"length 0, counting itself", "len:2:be", "\x00\x00zz"s, "Invalid Length= 0 Byte (less than 2). 4 Bytes"},
        {"less than the field", "len:4:be", "\x00\x00\x00\x03zz"s, "Invalid Length= 3 Byte (less than 4). 6 Bytes"},
        {"not covering the header", "len:2:be:header=3", "HDR\x00\x04zz"s, "Invalid Length= 4 Byte (less than 5). 7 Bytes"},
        {"beyond the largest message", "len:2:be:max=100", "\x00\x65zz"s, "Invalid Length= 101 Byte (more than 100). 4 Bytes"},
        {"beyond it, exclusive: the frame counts", "len:2:be:exclusive:max=100", "\x00\x63zz"s,
         "Invalid Length= 99 Byte (more than 98). 4 Bytes"},
        {"beyond the default", "len:4:be", "\x04\x00\x00\x01zz"s, "Invalid Length= 67108865 Byte (more than 67108864). 6 Bytes"},
        {"8 bytes, all ones", "len:8:le:exclusive", std::string(8, '\xff') + "zz",
         "Invalid Length= 18446744073709551615 Byte (more than 67108856). 10 Bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Framing framing = Parsed(c.Framing);
        const FrameCodec codec(framing);
        // The same codec writes the good frame, so it fits each framing of the table without its
        // bytes being spelled out.
        std::string good = "ok", refusal;
        ASSERT_TRUE(codec.Encode(good, refusal)) << refusal;
        MemoryBuffer memory;
        // With a good frame ahead of the bad one, the test shows that messages complete before the
        // error are still logged.
        Fill(memory, good + c.Bad);
        EXPECT_EQ(Decode(codec, memory), Message("ok") + c.Reported + " in RecvMemory discarded.\r\n");
        EXPECT_EQ(memory.Length(), 0u);
        // The discard must leave nothing behind that would shift the next frame: a good one
        // appended to the emptied memory reads normally.
        Fill(memory, good);
        EXPECT_EQ(Decode(codec, memory), Message("ok"));
    }
}

// The largest message limits only what waits without a delimiter: with max=4, "abcd" is kept,
// "cdefg" is discarded, and "abcdefg;" is shown since its end has arrived. In "xaaab" the
// delimiter aab starts at the third byte, inside a failed match begun at the second, so a search
// that skipped the bytes it had partly matched would miss it. The log shows a lone LF as CR LF and
// drops a lone CR, which is why "a\nb\rc" is expected in another form.
TEST(FrameCodec, DelimitersOfOneOrMoreBytes)
{
    struct Case {
        const char* Name;
        const char* Framing;
        std::string Input;
        std::string ExpectedLog;
        std::string ExpectedKept;
    } const cases[] = {
        {"CR LF", "delim:\\r\\n", "one\r\ntwo\r\nthr", Delimited("one") + Delimited("two") +
                                                           "3 Bytes in RecvMemory. Waiting for delimiter...\r\n",
         "thr"},
        {"a lone CR or LF is no delimiter", "delim:\\r\\n", "a\nb\rc\r\n", "Received entire message: 'a\r\nbc'\r\n",
         ""},
        {"NUL between JSON texts", "delim:hex:00", "{\"a\":1}\0{\"b\":2}\0"s, Delimited("{\"a\":1}") + Delimited("{\"b\":2}"),
         ""},
        {"empty messages", "delim:hex:00", "\0\0"s, Delimited("") + Delimited(""), ""},
        {"nothing: no line", "delim:\\r\\n", "", "", ""},
        {"half a delimiter waits", "delim:\\r\\n", "ab\r", "3 Bytes in RecvMemory. Waiting for delimiter...\r\n", "ab\r"},
        {"overlapping start", "delim:aab", "xaaab", Delimited("xa"), ""},
        {"at the largest message: kept", "delim:;:max=4", "abcd", "4 Bytes in RecvMemory. Waiting for delimiter...\r\n",
         "abcd"},
        {"beyond it: discarded", "delim:;:max=4", "ab;cdefg",
         Delimited("ab") + "5 Bytes in RecvMemory without delimiter (more than 4). RecvMemory discarded.\r\n", ""},
        {"a complete long message is shown", "delim:;:max=4", "abcdefg;", Delimited("abcdefg"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const FrameCodec codec(Parsed(c.Framing));
        MemoryBuffer memory;
        Fill(memory, c.Input);
        EXPECT_EQ(Decode(codec, memory), c.ExpectedLog);
        EXPECT_EQ(Contents(memory), c.ExpectedKept);
    }
}

// The searched bytes can end in the beginning of a delimiter, so the search has to step back by up
// to the delimiter's length less one. Here END starts at offset 4, although 6 bytes count as
// searched by the last call; stepping back 2 from 6 lands exactly on it.
TEST(FrameCodec, ADelimiterSplitOverReadsIsFoundBehindWhatWasSearched)
{
    const FrameCodec codec(Parsed("delim:END"));
    MemoryBuffer memory;
    Fill(memory, "textE");
    EXPECT_EQ(Decode(codec, memory), "5 Bytes in RecvMemory. Waiting for delimiter...\r\n");
    Fill(memory, "N");
    // The 5 is the memory's length after the first call, before "N" was appended. Passing the new
    // length instead would claim that bytes not yet looked at were searched.
    EXPECT_EQ(Decode(codec, memory, 5), "6 Bytes in RecvMemory. Waiting for delimiter...\r\n");
    Fill(memory, "Dnext");
    EXPECT_EQ(Decode(codec, memory, 6), Delimited("text") + "4 Bytes in RecvMemory. Waiting for delimiter...\r\n");
    EXPECT_EQ(Contents(memory), "next");
}

// Ten bytes make two records of 4 and a rest of 2, and the next two bytes complete the third. A
// record has no field or delimiter, so its place follows from the count of bytes alone.
TEST(FrameCodec, FixedRecords)
{
    const FrameCodec codec(Parsed("fixed:4"));
    MemoryBuffer memory;
    Fill(memory, "abcdefghij");
    EXPECT_EQ(Decode(codec, memory),
              Message("abcd") + Message("efgh") + "2 Bytes in RecvMemory (Record= 4 Byte) Waiting for more data...\r\n");
    Fill(memory, "kl");
    EXPECT_EQ(Decode(codec, memory), Message("ijkl"));
    EXPECT_EQ(memory.Length(), 0u);
}

// The length 5 covers 1 header byte, 2 field bytes and the 2 of "zX". The message line still comes
// first and counts the payload only, while the dump also holds header and field. The dump is
// searched for its bytes only, which leaves its layout open.
TEST(FrameCodec, TheHexViewDumpsWholeFrames)
{
    const FrameCodec codec(Parsed("len:2:be:header=1"));
    MemoryBuffer memory;
    Fill(memory, "H\x00\x05zX"s);
    const std::string log = Decode(codec, memory, 0, HexView::On);
    EXPECT_TRUE(log.starts_with(Message("zX"))) << log;
    EXPECT_NE(log.find("48 00 05 7a 58"), std::string::npos) << log;
}

// Encode fills an unknown header with zero bytes and refuses what the framing can't carry. A 1
// byte field counting itself takes 254 bytes of text, as 254 + 1 = 255, while 255 would need 256.
// A delimiter already at the end of the text isn't added again, but "hello\n" doesn't end in CR LF
// and gets the whole delimiter.
TEST(FrameCodec, EncodeWritesWhatDecodeReads)
{
    struct Case {
        const char* Framing;
        std::string Text;
        std::string Wire;  // empty: refused
        std::string Refusal;
    } const cases[] = {
        {"len:4:le", "ping", "\x08\0\0\0ping"s, ""},
        {"len:2:be", "ping", "\x00\x06ping"s, ""},
        {"len:4:be:exclusive", "ping", "\0\0\0\x04ping"s, ""},
        {"len:8:le:exclusive", "", std::string(8, '\0'), ""},
        {"len:2:be:header=3", "ab", "\0\0\0\x00\x07" "ab"s, ""},
        {"len:1:le", std::string(254, 'x'), "\xff" + std::string(254, 'x'), ""},
        {"len:1:le", std::string(255, 'x'), "",
         "Error: a length field of 1 Bytes counts up to 255, this frame needs 256. Nothing sent."},
        {"len:1:le:exclusive", std::string(256, 'x'), "",
         "Error: a length field of 1 Bytes counts up to 255, this frame needs 256. Nothing sent."},
        {"len:4:be:max=10", "1234567", "",
         "Error: the frame would be 11 Bytes, more than 10. Nothing sent."},
        {"delim:\\r\\n", "hello", "hello\r\n", ""},
        {"delim:\\r\\n", "hello\r\n", "hello\r\n", ""},
        {"delim:\\r\\n", "hello\n", "hello\n\r\n", ""},
        {"delim:hex:00", "{}", "{}\0"s, ""},
        {"fixed:4", "abcd", "abcd", ""},
        {"fixed:4", "abc", "", "Error: a record is 4 Bytes, the text is 3. Nothing sent."},
        {"fixed:4", "abcde", "", "Error: a record is 4 Bytes, the text is 5. Nothing sent."},
        {"none", "as typed\n", "as typed\n", ""},
        {"delim:\\n", "Telnet sends as typed", "Telnet sends as typed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Framing) + " " + c.Text.substr(0, 20));
        const FrameCodec codec(Parsed(c.Framing));
        // Encode works in place: the text goes in and the frame comes out of the same string, so
        // the case's own text is copied first.
        std::string bytes = c.Text, refusal;
        const bool sent = codec.Encode(bytes, refusal);
        EXPECT_EQ(sent, c.Refusal.empty());
        EXPECT_EQ(refusal, c.Refusal);
        if (!sent) {
            // A refusal must leave the text as it was, without half a frame added.
            EXPECT_EQ(bytes, c.Text);
            continue;
        }
        EXPECT_EQ(bytes, c.Wire);
        // Framings that match a preset skip the reading back; how those decode is compared with
        // their demo modes in PresetsLogAsTheirDemoModes.
        if (PresetOf(codec.Description()) != DemoMode::Custom)
            continue;
        MemoryBuffer memory;
        Fill(memory, bytes);
        const bool delimited = codec.Description().Cut == Framing::Kind::Delimiter;
        // A CR LF typed at the end served as the delimiter itself, so it isn't part of the message
        // that comes back.
        const std::string shown = c.Text.ends_with("\r\n") ? c.Text.substr(0, c.Text.size() - 2) : c.Text;
        std::string expected = delimited ? Delimited(shown) : Message(shown);
        // The LF here belongs to the message, and the log shows it as CR LF.
        if (shown == "hello\n")
            expected = "Received entire message: 'hello\r\n'\r\n";
        EXPECT_EQ(Decode(codec, memory), expected);
        EXPECT_EQ(memory.Length(), 0u);
    }
}

// Both paths get the same bytes in memories of their own, because decoding consumes them. Log and
// leftover must agree, so a change to the codec or to a Receive function alone shows up here. The
// Prefixed inputs cover a complete frame followed by half a length field, and a length of 2, which
// is less than its own 4 byte field.
TEST(FrameCodec, PresetsLogAsTheirDemoModes)
{
    struct Case {
        DemoMode Mode;
        std::string Input;
    } const cases[] = {
        {DemoMode::Normal, "abc\n"},
        {DemoMode::Prefixed, "\x09\0\0\0hello\x05\0"s},
        {DemoMode::Prefixed, "\x02\0\0\0zz"s},
        {DemoMode::Telnet, "one\r\ntwo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        MemoryBuffer viaCodec, viaMode;
        Fill(viaCodec, c.Input);
        Fill(viaMode, c.Input);
        LogQueue log;
        if (c.Mode == DemoMode::Normal)
            ReceiveNormal(viaMode, log);
        else if (c.Mode == DemoMode::Prefixed)
            ReceivePrefixed(viaMode, log);
        else
            ReceiveTelnet(viaMode, log);
        EXPECT_EQ(Decode(FrameCodec(PresetFraming(c.Mode)), viaCodec), log.TakePending());
        EXPECT_EQ(Contents(viaCodec), Contents(viaMode));
    }
}

// Frames are written by Encode, joined into one stream and fed in random pieces, so cuts can fall
// inside headers, fields, delimiters and payloads. The generator starts from the seed named in the
// trace, which makes a failing run repeatable.
TEST(FrameCodec, EveryFramingCutAnywhereLogsEveryMessageOnce)
{
    const char* const framings[] = {"len:1:le", "len:2:be:header=2", "len:4:be:exclusive", "len:8:le",
                                    "delim:\\r\\n", "delim:hex:00", "delim:<<>>", "fixed:7"};
    for (const char* text : framings) {
        const FrameCodec codec(Parsed(text));
        for (uint32_t seed = 1; seed <= 100; ++seed) {
            SCOPED_TRACE(std::string(text) + " seed " + std::to_string(seed));
            std::mt19937 random(seed);
            std::string stream, expected;
            const uint32_t messages = random() % 12;
            for (uint32_t i = 0; i < messages; ++i) {
                // A fixed record must have exactly its 7 bytes or Encode refuses it; the other
                // framings get 0 to 199, empty messages included.
                std::string payload(codec.Description().Cut == Framing::Kind::Fixed ? 7 : random() % 200, ' ');
                // Lower case letters can't form one of the delimiters, a zero byte that would cut
                // the shown text, or a line break that would upset the splitting of the log below.
                for (char& c : payload)
                    c = char('a' + random() % 26);
                if (codec.Description().FieldBytes == 1 && codec.Description().Cut == Framing::Kind::LengthField)
                    payload.resize(std::min<size_t>(payload.size(), 200));
                // Encode overwrites its argument, so the frame is a copy and the bare payload
                // stays available for the expected line.
                std::string frame = payload, refusal;
                ASSERT_TRUE(codec.Encode(frame, refusal)) << refusal;
                stream += frame;
                expected += codec.Description().Cut == Framing::Kind::Delimiter ? Delimited(payload) : Message(payload);
            }
            MemoryBuffer memory;
            std::string log;
            size_t fed = 0;
            uint32_t searched = 0;
            while (fed < stream.size()) {
                // Pieces of 1 to 50 bytes, capped at what is left, can hold part of a frame or
                // several short ones.
                const size_t take = std::min<size_t>(1 + random() % 50, stream.size() - fed);
                memory.Append(stream.data() + fed, uint32_t(take));
                fed += take;
                log += Decode(codec, memory, searched);
                // The rest may be passed as searched only where the codec says it leaves no
                // delimiter in it. The length is taken before the next Append, so new bytes aren't
                // counted; otherwise 0 makes the next call start from the front.
                searched = codec.LeavesNoDelimiter() ? memory.Length() : 0;
            }
            // Only the messages; the waiting lines come between them.
            std::string messagesLogged;
            // Walks the log line by line, stepping 2 past the position found to go over the CR LF
            // itself. Waiting lines begin with a number of bytes, so the 9 characters of "Received
            // " tell the messages apart.
            for (size_t at = 0; at < log.size();) {
                const size_t end = log.find("\r\n", at) + 2;
                if (log.compare(at, 9, "Received ") == 0)
                    messagesLogged += log.substr(at, end - at);
                at = end;
            }
            EXPECT_EQ(messagesLogged, expected);
            // The stream consists of whole frames, so nothing may remain once its last byte is
            // fed.
            EXPECT_EQ(memory.Length(), 0u);
        }
    }
}

// Decode counts the complete messages it logged, which the connections' counters take: not
// the reads, not the waiting rest, not what a bad frame discards.
TEST(FrameCodec, DecodeCountsTheCompleteMessages)
{
    // With "none" the whole memory is one message, whatever line breaks it holds. In the first
    // len:4:le case, 5 and 6 announce "a" and "bc", while 9 has no payload yet and isn't counted.
    // For delim:\n the empty line counts as a message and "rest" does not, which gives 3; fixed:3
    // gets two records out of 8 bytes.
    struct Case {
        const char* Framing;
        std::string Bytes;
        uint32_t Messages;
    } const cases[] = {
        {"none", "a\nb\nc", 1},
        {"len:4:le", "\x05\0\0\0a\x06\0\0\0bc\x09\0\0\0"s, 2},
        {"len:4:le", "\x02\0\0\0"s, 0},  // shorter than its own field: discarded
        {"delim:\\n", "one\r\ntwo\n\nrest", 3},
        {"delim:\\r\\n", "a\r\nb\r\nc", 2},
        {"len:2:be:exclusive", "\0\x01x\0\x02yz\0"s, 2},
        {"fixed:3", "abcdefgh", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Framing);
        const FrameCodec codec(Parsed(c.Framing));
        MemoryBuffer memory;
        memory.Append(c.Bytes.data(), uint32_t(c.Bytes.size()));
        LogEntries entries;
        EXPECT_EQ(codec.Decode(memory, entries, 0, HexView::Off), c.Messages);
    }
}
