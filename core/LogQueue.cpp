#include "core/LogQueue.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char CutMarker[] = "...<cut>";

}  // namespace

LogQueue::LogQueue() : LogSink(&LogQueue::Append) {}

void LogQueue::Append(LogSink& sink, const char* format, va_list arguments)
{
    LogQueue& queue = static_cast<LogQueue&>(sink);
    // Formatting and line-break conversion stay outside the lock.
    const std::string entry = FormatEntry(format, arguments);
    std::unique_lock<std::mutex> lock(queue.LogLock);
    if (queue.PendingLog.empty())
        queue.Appended.notify_one();  // a waiting consumer looks once the lock is free
    queue.PendingLog += entry;
    if (queue.PendingLog.size() <= PendingLimit || !queue.WaitingAllowed || std::this_thread::get_id() == queue.Owner)
        return;
    queue.Taken.wait(lock, [&] { return queue.PendingLog.size() <= PendingLimit || !queue.WaitingAllowed; });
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
    const size_t length = std::strlen(buffer);

    std::string entry;
    entry.reserve(2 * length + sizeof CutMarker + 2);
    auto append = [&entry](char c) {
        if (c == '\r')
            return;
        if (c == '\n')
            entry += '\r';
        entry += c;
    };
    for (size_t i = 0; i < length; ++i)
        append(buffer[i]);
    if (length == EntryLimit)
        entry += CutMarker;
    entry += "\r\n";
    return entry;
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
    } else {
        size_t end = PendingLog.rfind('\n', limit - 1);
        if (end == std::string::npos)
            end = PendingLog.find('\n');
        taken.assign(PendingLog, 0, end + 1);
        PendingLog.erase(0, end + 1);
    }
    Taken.notify_all();
    return taken;
}
