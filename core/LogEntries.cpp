#include "core/LogEntries.h"

#include "core/ByteScan.h"
#include "core/JsonEntry.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// The first line feed, carriage return or (endsAtZero) zero byte from at on, or end.
const char* FindBreak(const char* at, const char* const end, bool endsAtZero)
{
    if (endsAtZero)
        return LogEntries::FindNotPlain(at, end);
    return ByteScan::FindFirst(at, end, [](auto bytes) { return (bytes == '\n') | (bytes == '\r'); });
}

}  // namespace

struct LogEntries::JsonState {
    size_t EntryStart = 0;  // in Memory
    size_t LinesBefore = 0;  // LineCount there
    std::string Connection;
    JsonEntry::Fields Fields;
    size_t DataOutputBefore = 0;  // EntryOutput where the data began
    JsonEntry::TimeTexts Times;
    // The entries of a batch are made in one go, from one read: they share the time of the
    // first, read once.
    std::string_view Time;
    std::string Object;  // room for the object being made; it keeps its size
};

LogEntries::LogEntries(LogFormat format) : LogSink(&LogEntries::Write, &LogEntries::Add)
{
    SetFormat(format);
    if (format == LogFormat::Jsonl)
        Json = std::make_unique<JsonState>();
}

LogEntries::~LogEntries() = default;

void LogEntries::SetConnection(uint32_t socket, const NetAddress* peer)
{
    Json->Connection = peer != nullptr ? JsonEntry::ConnectionObject(socket, *peer) : std::string();
}

void LogEntries::SetEvent(const char* names, uint32_t error, bool hasBytes, uint64_t bytes)
{
    JsonEntry::Fields& fields = Json->Fields;
    fields.IsEvent = true;
    fields.EventNames = names;
    fields.Error = error;
    fields.HasBytes = hasBytes;
    fields.Bytes = bytes;
}

void LogEntries::SetCut()
{
    Json->Fields.Cut = true;
}

void LogEntries::SetData(const void* data, size_t length, size_t after)
{
    JsonEntry::Fields& fields = Json->Fields;
    fields.HasData = true;
    fields.Data = data;
    fields.DataLength = length;
    Json->DataOutputBefore = EntryOutput + after;
}

void LogEntries::EndJson()
{
    JsonState& json = *Json;
    JsonEntry::Fields& fields = json.Fields;
    const bool textCut = EntryOutput == EntryLimit;
    if (fields.HasData) {
        // The data is cut where the text around it would be, had it no line break or
        // zero byte in it.
        const size_t room = EntryLimit - std::min(json.DataOutputBefore, EntryLimit);
        if (fields.DataLength > room) {
            fields.DataLength = room;
            fields.Cut = true;
        }
    }
    fields.Cut = fields.Cut || textCut;
    fields.Connection = json.Connection;
    if (json.Time.empty())
        json.Time = json.Times.Of(std::chrono::system_clock::now());
    const std::string_view text(Memory + json.EntryStart, Used - json.EntryStart);
    const size_t size = JsonEntry::Append(json.Object, text, textCut ? CutMarker : std::string_view(),
                                          json.Time, fields);
    Used = json.EntryStart;
    LineCount = json.LinesBefore;
    Put(json.Object.data(), size);
    Put("\r\n", 2);
    ++LineCount;
    EntryOutput = 0;
    fields = JsonEntry::Fields{};
    json.EntryStart = Used;
    json.LinesBefore = LineCount;
}

void LogEntries::Write(LogSink& sink, const char* format, va_list arguments)
{
    char buffer[EntryLimit + 1];
    if (std::vsnprintf(buffer, sizeof buffer, format, arguments) < 0)
        buffer[0] = '\0';  // an encoding failure leaves the buffer undefined
    buffer[EntryLimit] = '\0';
    static_cast<LogEntries&>(sink).Literal(std::string_view(buffer, std::strlen(buffer))).End();
}

void LogEntries::Add(LogSink& sink, std::string_view entries, size_t lines)
{
    LogEntries& batch = static_cast<LogEntries&>(sink);
    batch.Put(entries.data(), entries.size());
    batch.LineCount += lines;
    if (batch.Json) {
        batch.Json->EntryStart = batch.Used;
        batch.Json->LinesBefore = batch.LineCount;
    }
}

void LogEntries::Grow(size_t n)
{
    BuildInOwnMemory();  // lent room that is too small is left for the lender
    if (OwnMemory.size() - Used < n) {
        OwnMemory.resize(std::max(2 * OwnMemory.size(), Used + n));
        Memory = OwnMemory.data();
        Capacity = OwnMemory.size();
    }
}

void LogEntries::BuildInOwnMemory()
{
    if (!InLentRoom())
        return;
    if (OwnMemory.size() < Used)
        OwnMemory.resize(Used);
    std::memcpy(OwnMemory.data(), Memory, Used);
    Memory = OwnMemory.data();
    Capacity = OwnMemory.size();
}

void LogEntries::Output(const char* data, size_t length, bool carriageReturnsCount, bool endsAtZero)
{
    if (length == 0)
        return;  // an empty piece may come without memory behind it
    // Runs between carriage returns and line feeds go in whole.
    // Where every byte is a character of output, what lies beyond the cut is never looked at.
    if (carriageReturnsCount)
        length = std::min(length, EntryLimit - EntryOutput);
    // The counts are kept in locals: stored and loaded again at each line feed, they would
    // stall the loop.
    size_t output = EntryOutput;
    size_t lineFeeds = 0;
    const char* at = data;
    const char* const end = data + length;
    while (at < end && output < EntryLimit) {
        const char* stop = FindBreak(at, end, endsAtZero);
        const size_t run = std::min(size_t(stop - at), EntryLimit - output);
        Put(at, run);
        output += run;
        if (stop == end || output == EntryLimit || *stop == '\0')
            break;
        if (*stop == '\n') {
            Put("\r\n", 2);
            ++lineFeeds;
            ++output;
        } else {
            output += carriageReturnsCount ? 1 : 0;
        }
        at = stop + 1;
    }
    EntryOutput = output;
    LineCount += lineFeeds;
}

LogEntries& LogEntries::Literal(std::string_view text)
{
    Output(text.data(), text.size(), true, false);
    return *this;
}

LogEntries& LogEntries::Text(const void* data, size_t length)
{
    // Each byte is one character of output, so the piece ends at the cut or at its first
    // zero byte, whichever comes first.
    Output(static_cast<const char*>(data), length, true, true);
    return *this;
}

LogEntries& LogEntries::LineText(const void* data, size_t length)
{
    Output(static_cast<const char*>(data), length, false, true);
    return *this;
}

template <typename Integer>
LogEntries& LogEntries::Decimal(Integer value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return Plain({digits, size_t(result.ptr - digits)});  // digits and a sign only
}

LogEntries& LogEntries::Number(int64_t value)
{
    return Decimal(value);
}

LogEntries& LogEntries::Unsigned(uint64_t value)
{
    return Decimal(value);
}

void LogEntries::MoveTo(LogSink& sink)
{
    if (Used == 0)
        return;
    sink.Append(Built(), LineCount);
    if (InLentRoom()) {
        Memory += Used;
        Capacity -= Used;
    }
    Used = 0;
    LineCount = 0;
    if (Json) {
        Json->EntryStart = 0;
        Json->LinesBefore = 0;
        Json->Time = {};
    }
}
