#include "core/LogEntries.h"

#include "core/LogQueue.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

constexpr char CutMarker[] = "...<cut>";

const char* Find(const char* from, const char* end, char c)
{
    if (from == end)
        return end;  // an empty text may have no address at all
    const void* found = std::memchr(from, c, size_t(end - from));
    return found == nullptr ? end : static_cast<const char*>(found);
}

}  // namespace

LogEntries::LogEntries() : LogSink(&LogEntries::Write, &LogEntries::Add) {}

void LogEntries::Write(LogSink& sink, const char* format, va_list arguments)
{
    auto& entries = static_cast<LogEntries&>(sink);
    entries.Entries += LogQueue::FormatEntry(format, arguments);
}

void LogEntries::Add(LogSink& sink, std::string_view entries)
{
    static_cast<LogEntries&>(sink).Entries += entries;
}

void LogEntries::Output(const char* data, size_t length, bool carriageReturnsCount)
{
    if (length == 0)
        return;  // an empty piece may come without memory behind it
    // Runs between carriage returns and line feeds go in whole.
    const char* at = data;
    const char* const end = data + length;
    const char* lineFeed = Find(at, end, '\n');
    const char* carriageReturn = Find(at, end, '\r');
    while (at < end && EntryOutput < EntryLimit) {
        const char* stop = std::min(lineFeed, carriageReturn);
        const size_t run = std::min(size_t(stop - at), EntryLimit - EntryOutput);
        Entries.append(at, run);
        EntryOutput += run;
        if (stop == end || EntryOutput == EntryLimit)
            break;
        if (stop == lineFeed) {
            Entries += "\r\n";
            ++EntryOutput;
            lineFeed = Find(stop + 1, end, '\n');
        } else {
            EntryOutput += carriageReturnsCount ? 1 : 0;
            carriageReturn = Find(stop + 1, end, '\r');
        }
        at = stop + 1;
    }
}

LogEntries& LogEntries::Literal(std::string_view text)
{
    Output(text.data(), text.size(), true);
    return *this;
}

LogEntries& LogEntries::Text(const void* data, size_t length)
{
    const auto* text = static_cast<const char*>(data);
    // Each byte is one character of output, so what lies beyond the cut is never looked at.
    length = std::min(length, EntryLimit - EntryOutput);
    if (length != 0)
        length = size_t(Find(text, text + length, '\0') - text);
    Output(text, length, true);
    return *this;
}

LogEntries& LogEntries::LineText(const void* data, size_t length)
{
    const auto* text = static_cast<const char*>(data);
    if (length != 0)
        length = size_t(Find(text, text + length, '\0') - text);
    Output(text, length, false);
    return *this;
}

LogEntries& LogEntries::Number(int64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    Output(digits, size_t(result.ptr - digits), true);
    return *this;
}

LogEntries& LogEntries::Unsigned(uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    Output(digits, size_t(result.ptr - digits), true);
    return *this;
}

void LogEntries::End()
{
    if (EntryOutput == EntryLimit)
        Entries += CutMarker;
    Entries += "\r\n";
    EntryOutput = 0;
}

void LogEntries::MoveTo(LogSink& sink)
{
    if (Entries.empty())
        return;
    sink.Append(Entries);
    Entries.clear();
}
