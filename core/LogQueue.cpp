#include "core/LogQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

size_t CountLines(std::string_view text)
{
    size_t lines = 0;
    for (const char* at = text.data(), *end = text.data() + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr; ++at)
        ++lines;
    return lines;
}

}  // namespace

LogQueue::LogQueue() : LogSink(&LogQueue::Write, &LogQueue::Add) {}

void LogQueue::Write(LogSink& sink, const char* format, va_list arguments)
{
    // Formatting and line-break conversion stay outside the lock.
    Add(sink, FormatEntry(format, arguments));
}

void LogQueue::Add(LogSink& sink, std::string_view entries)
{
    if (entries.empty())
        return;
    LogQueue& queue = static_cast<LogQueue&>(sink);
    const size_t lines = CountLines(entries);
    std::unique_lock<std::mutex> lock(queue.LogLock);
    if (queue.PendingLog.empty())
        queue.Appended.notify_one();  // a waiting consumer looks once the lock is free
    queue.PendingLog += entries;
    queue.PendingLines += lines;
    queue.AfterAppend(lock);
}

void LogQueue::AfterAppend(std::unique_lock<std::mutex>& lock)
{
    if (Delivery == LogDelivery::NewestPart) {
        // Dropping waits until twice the part is pending, so that each byte moves once at most.
        if (PendingLog.size() <= 2 * Newest.Bytes && PendingLines <= 2 * Newest.Lines)
            return;
        const NewestPartStart start = FindNewestPart(PendingLog, PendingLines, Newest);
        PendingLog.erase(0, start.Offset);
        PendingLines -= start.DroppedLines;
        DroppedLines += start.DroppedLines;
        return;
    }
    if (PendingLog.size() <= PendingLimit || !WaitingAllowed || std::this_thread::get_id() == Owner)
        return;
    Taken.wait(lock, [&] {
        return PendingLog.size() <= PendingLimit || !WaitingAllowed || Delivery != LogDelivery::EveryEntry;
    });
}

LogQueue::NewestPartStart LogQueue::FindNewestPart(std::string_view text, size_t lines, NewestPartLimits newest)
{
    NewestPartStart start;
    // Lines in front of the last `Bytes` bytes...
    if (text.size() > newest.Bytes) {
        const size_t lineFeed = text.rfind('\n', text.size() - newest.Bytes - 1);
        if (lineFeed != std::string_view::npos)
            start.Offset = lineFeed + 1;
    }
    // ... or in front of the last `Lines` lines, whichever drops more.
    if (lines > newest.Lines) {
        size_t offset = 0;
        for (size_t i = lines - newest.Lines; i > 0; --i)
            offset = text.find('\n', offset) + 1;
        start.Offset = std::max(start.Offset, offset);
    }
    start.DroppedLines = CountLines(text.substr(0, start.Offset));
    return start;
}

void LogQueue::SetDelivery(LogDelivery delivery, NewestPartLimits newest)
{
    std::unique_lock<std::mutex> lock(LogLock);
    Delivery = delivery;
    Newest = newest;
    Taken.notify_all();
}

uint64_t LogQueue::TakeDroppedLines()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    return std::exchange(DroppedLines, 0);
}

void LogQueue::AllowWaiting(bool allowed)
{
    const std::lock_guard<std::mutex> lock(LogLock);
    WaitingAllowed = allowed;
    Taken.notify_all();
}

std::string LogQueue::FormatEntry(const char* format, va_list arguments)
{
    char buffer[EntryLimit + 1];
    if (std::vsnprintf(buffer, sizeof buffer, format, arguments) < 0)
        buffer[0] = '\0';  // an encoding failure leaves the buffer undefined
    buffer[EntryLimit] = '\0';
    LogEntries entry;
    entry.Literal(std::string_view(buffer, std::strlen(buffer))).End();
    return entry.Built();
}

std::string LogQueue::WaitAndTakePending(size_t limit)
{
    {
        std::unique_lock<std::mutex> lock(LogLock);
        Appended.wait(lock, [this] { return !PendingLog.empty() || PendingStopped; });
    }
    return TakePending(limit);
}

size_t LogQueue::PendingSize()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    return PendingLog.size();
}

void LogQueue::StopWaitingForPending()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    PendingStopped = true;
    Appended.notify_all();
}

std::string LogQueue::TakePending(size_t limit)
{
    std::string taken;
    const std::lock_guard<std::mutex> lock(LogLock);
    if (PendingLog.size() <= limit) {
        taken.swap(PendingLog);
        PendingLines = 0;
    } else {
        size_t end = PendingLog.rfind('\n', limit - 1);
        if (end == std::string::npos)
            end = PendingLog.find('\n');
        taken.assign(PendingLog, 0, end + 1);
        PendingLog.erase(0, end + 1);
        PendingLines -= CountLines(taken);
    }
    Taken.notify_all();
    return taken;
}
