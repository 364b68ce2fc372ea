#pragma once
// A batch of log entries built in memory, piece by piece, with exactly the text that
// LogQueue::FormatEntry gives for the same printf output: at most EntryLimit characters of
// output per entry, then "...<cut>"; carriage returns dropped; each line feed as CR LF; a
// final CR LF. A text piece stands for a "%s" argument and so ends at its first zero byte;
// other bytes pass unchanged. No format call and no lock per entry: the whole batch goes to
// a sink in one Append. It is a sink itself, so that printf-style entries keep their order
// among the built ones. One thread at a time.
//
// The batch builds in memory of its own, or in room a sink lends it (BuildIn), so that
// the sink can take the entries where they are instead of copying them (LogQueue::Loan).
//
// In the Jsonl format each entry is built as text all the same and made into its JSON
// object (JsonEntry.h) when it ends, a line of its own; what the builder says of the
// entry beyond its text (About, Event, Data) goes into the object. In the Text format
// those calls cost a test and nothing else.

#include "core/ByteScan.h"
#include "core/LogSink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

struct NetAddress;

class LogEntries : public LogSink {
public:
    // Most characters of formatted output kept for one entry.
    static constexpr size_t EntryLimit = 50000;

    explicit LogEntries(LogFormat format = LogFormat::Text);
    // Entries in the form the destination holds.
    explicit LogEntries(const LogSink& destination) : LogEntries(destination.Format()) {}
    ~LogEntries();

    // Pieces of the entry being built: literal text of a format, a "%s" argument (up to its
    // first zero byte), a "%d" or "%u" argument.
    LogEntries& Literal(std::string_view text);
    LogEntries& Text(const void* data, size_t length);
    // A "%s" argument whose carriage returns were removed before formatting: they take no
    // room under the limit.
    LogEntries& LineText(const void* data, size_t length);
    // A piece known to hold no line feed, carriage return or zero byte (a literal without
    // them, or text that FindNotPlain has looked at): it goes in as it is, up to the cut,
    // without a look at its bytes.
    LogEntries& Plain(std::string_view text)
    {
        const size_t taken = std::min(text.size(), EntryLimit - EntryOutput);
        Put(text.data(), taken);
        EntryOutput += taken;
        return *this;
    }
    LogEntries& Number(int64_t value);
    LogEntries& Unsigned(uint64_t value);
    // A whole entry of plain pieces, as Plain(before).Plain(text).Plain(after).End().
    void PlainEntry(std::string_view before, std::string_view text, std::string_view after)
    {
        const size_t size = before.size() + text.size() + after.size();
        if (EntryOutput != 0 || size >= EntryLimit || Json) {
            Plain(before).Plain(text).Plain(after).End();
            return;
        }
        char* out = Room(size + 2);
        std::memcpy(out, before.data(), before.size());
        std::memcpy(out + before.size(), text.data(), text.size());
        std::memcpy(out + before.size() + text.size(), after.data(), after.size());
        std::memcpy(out + size, "\r\n", 2);
        Used += size + 2;
        ++LineCount;
    }

    // What the entries say beyond their text (Jsonl; nothing in Text). The connection the
    // entries from now on are about, until the next About; none.
    void About(uint32_t socket, const NetAddress& peer)
    {
        if (Json) [[unlikely]]
            SetConnection(socket, peer);
    }
    void AboutNoConnection()
    {
        if (Json) [[unlikely]]
            SetConnection(0, nullptr);
    }
    // The entry being built is an event line: the names as TcpSocket::FormatEvents gave
    // them (kept until the entry ends), the error, the count of its read or FD_WRITE.
    void Event(const char* names, uint32_t error, bool hasBytes, uint64_t bytes)
    {
        if (Json) [[unlikely]]
            SetEvent(names, error, hasBytes, bytes);
    }
    // The entry being built shows these bytes (kept until it ends), from its next piece
    // on or `after` characters of output later: they are cut where the entry's limit
    // would cut them in its text.
    void Data(const void* data, size_t length, size_t after = 0)
    {
        if (Json) [[unlikely]]
            SetData(data, length, after);
    }
    // The entry being built shows a part of its bytes alone, as a Send's line does.
    void Cut()
    {
        if (Json) [[unlikely]]
            SetCut();
    }

    // Ends the entry being built.
    void End()
    {
        if (Json) [[unlikely]] {
            EndJson();
            return;
        }
        if (EntryOutput == EntryLimit)
            Put(CutMarker.data(), CutMarker.size());
        Put("\r\n", 2);
        ++LineCount;
        EntryOutput = 0;
    }

    // What makes a piece not plain: a line feed, a carriage return, a zero byte.
    struct NotPlainBytes {
        template <typename Bytes>
        auto operator()(Bytes bytes) const
        {
            return (bytes == '\n') | (bytes == '\r') | (bytes == '\0');
        }
    };
    // The first line feed, carriage return or zero byte from at on, or end.
    static const char* FindNotPlain(const char* at, const char* end)
    {
        return ByteScan::FindFirst(at, end, NotPlainBytes{});
    }
    // The same, for each line of a text in turn: each byte is looked at once.
    using NotPlainFinder = ByteScan::Finder<NotPlainBytes>;

    // The whole entries so far, each ending in CR LF.
    std::string_view Built() const { return {Memory, Used}; }
    bool Empty() const { return Used == 0; }
    // The line feeds in them.
    size_t Lines() const { return LineCount; }
    // Gives the entries to the sink in one piece and starts an empty batch; in lent room,
    // right behind them.
    void MoveTo(LogSink& sink);

    // Builds from now on in room lent by a sink, `capacity` bytes at `room`, until the batch
    // outgrows it or is given other memory. An empty batch only.
    void BuildIn(char* room, size_t capacity)
    {
        Memory = room;
        Capacity = capacity;
    }
    // Moves the entries built in lent room into memory of the batch's own, and builds there
    // from then on: the lender may take its room back.
    void BuildInOwnMemory();

private:
    static constexpr std::string_view CutMarker = "...<cut>";
    struct JsonState;

    void SetConnection(uint32_t socket, const NetAddress* peer);
    void SetConnection(uint32_t socket, const NetAddress& peer) { SetConnection(socket, &peer); }
    void SetEvent(const char* names, uint32_t error, bool hasBytes, uint64_t bytes);
    void SetData(const void* data, size_t length, size_t after);
    void SetCut();
    // End in the Jsonl format: the entry's text, from where it began, becomes its object.
    void EndJson();

    static void Write(LogSink& sink, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    static void Add(LogSink& sink, std::string_view entries, size_t lines);
    // Output bytes of the entry, as far as its limit lets them in; with endsAtZero up to
    // the first zero byte, as "%s" takes them.
    void Output(const char* data, size_t length, bool carriageReturnsCount, bool endsAtZero);
    // A number in decimal, as "%d" and "%u" print it.
    template <typename Integer>
    LogEntries& Decimal(Integer value);
    // Room for n more bytes behind the used ones, and appending bytes there.
    char* Room(size_t n)
    {
        if (Capacity - Used < n) [[unlikely]]
            Grow(n);
        return Memory + Used;
    }
    void Grow(size_t n);
    void Put(const char* data, size_t n)
    {
        std::memcpy(Room(n), data, n);
        Used += n;
    }

    // The counts apart from Used: side by side, the compiler adds to two of them with one
    // 16-byte load that waits for the two 8-byte stores of the entry before.
    size_t EntryOutput = 0;  // output characters of the entry being built, cut ones not counted
    size_t LineCount = 0;
    bool InLentRoom() const { return Memory != OwnMemory.data(); }

    // The batch's own memory. It keeps its size from one batch to the next, so that
    // appending never clears bytes that are written at once.
    std::string OwnMemory;
    // Where the batch builds, its own memory or lent room: the entries are its first Used bytes.
    char* Memory = OwnMemory.data();
    size_t Capacity = 0;
    size_t Used = 0;
    // Jsonl only: where the entry being built began and what it knows.
    std::unique_ptr<JsonState> Json;
};
