#include "core/LogQueue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>


size_t LogQueue::CountLines(std::string_view text)
{
    size_t lines = 0;
    for (const char* at = text.data(), *end = text.data() + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr; ++at)
        ++lines;
    return lines;
}

LogQueue::LogQueue() : LogSink(&LogQueue::Write, &LogQueue::Add)
{
    Readers.push_back(std::make_shared<PendingLog>(LogReader::First));
}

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
    for (const std::shared_ptr<PendingLog>& reader : queue.Readers) {
        if (reader->Stopped)
            continue;
        if (reader->Text.empty())
            reader->Appended.notify_one();  // a waiting reader looks once the lock is free
        reader->Text += entries;
        reader->Lines += lines;
        reader->KeepNewestPart();
    }
    queue.AfterAppend(lock);
}

void LogQueue::PendingLog::KeepNewestPart()
{
    // Dropping waits until twice the part is pending, so that each byte moves once at most.
    if (Delivery != LogDelivery::NewestPart || (Text.size() <= 2 * Newest.Bytes && Lines <= 2 * Newest.Lines))
        return;
    const NewestPartStart start = FindNewestPart(Text, Lines, Newest);
    Text.erase(0, start.Offset);
    Lines -= start.DroppedLines;
    DroppedLines += start.DroppedLines;
}

bool LogQueue::AnyReaderFull() const
{
    return std::any_of(Readers.begin(), Readers.end(), [](const auto& reader) { return reader->IsFull(); });
}

void LogQueue::AfterAppend(std::unique_lock<std::mutex>& lock)
{
    if (!WaitingAllowed || std::this_thread::get_id() == Owner || !AnyReaderFull())
        return;
    Taken.wait(lock, [&] { return !WaitingAllowed || !AnyReaderFull(); });
}

std::shared_ptr<LogQueue::PendingLog> LogQueue::Find(LogReader reader) const
{
    for (const std::shared_ptr<PendingLog>& pending : Readers)
        if (pending->Id == reader)
            return pending;
    return nullptr;
}

LogReader LogQueue::AddReader()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    const LogReader reader = LogReader(NextReader++);
    Readers.push_back(std::make_shared<PendingLog>(reader));
    return reader;
}

void LogQueue::RemoveReader(LogReader reader)
{
    if (reader == LogReader::First)
        return;
    const std::lock_guard<std::mutex> lock(LogLock);
    const auto found = std::find_if(Readers.begin(), Readers.end(), [reader](const auto& pending) {
        return pending->Id == reader;
    });
    if (found == Readers.end())
        return;
    (*found)->Removed = true;
    (*found)->Text.clear();
    (*found)->Appended.notify_all();
    Readers.erase(found);
    Taken.notify_all();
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
    PendingLog& first = *Readers.front();
    first.Delivery = delivery;
    first.Newest = newest;
    Taken.notify_all();
}

uint64_t LogQueue::TakeDroppedLines()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    return std::exchange(Readers.front()->DroppedLines, 0);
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

std::string LogQueue::WaitAndTakePending(LogReader reader, size_t limit)
{
    {
        std::unique_lock<std::mutex> lock(LogLock);
        const std::shared_ptr<PendingLog> pending = Find(reader);
        if (!pending)
            return std::string();
        pending->Appended.wait(lock, [&] { return !pending->Text.empty() || pending->Stopped || pending->Removed; });
    }
    return TakePending(reader, limit);
}

std::string LogQueue::WaitAndTakePending(LogReader reader, std::string spare)
{
    std::unique_lock<std::mutex> lock(LogLock);
    const std::shared_ptr<PendingLog> pending = Find(reader);
    if (!pending)
        return std::string();
    pending->Appended.wait(lock, [&] { return !pending->Text.empty() || pending->Stopped || pending->Removed; });
    return TakeAll(*pending, spare);
}

std::string LogQueue::TakeAll(PendingLog& pending, std::string& spare)
{
    std::string taken = std::move(pending.Text);
    spare.clear();
    pending.Text = std::move(spare);
    pending.Lines = 0;
    Taken.notify_all();
    return taken;
}

size_t LogQueue::PendingSize()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    return Readers.front()->Text.size();
}

size_t LogQueue::LargestEveryEntryPending()
{
    const std::lock_guard<std::mutex> lock(LogLock);
    size_t largest = 0;
    for (const std::shared_ptr<PendingLog>& reader : Readers)
        if (reader->Delivery == LogDelivery::EveryEntry)
            largest = std::max(largest, reader->Text.size());
    return largest;
}

void LogQueue::StopWaitingForPending(LogReader reader)
{
    const std::lock_guard<std::mutex> lock(LogLock);
    if (const std::shared_ptr<PendingLog> pending = Find(reader)) {
        pending->Stopped = true;
        pending->Appended.notify_all();
    }
}

std::string LogQueue::TakePending(LogReader reader, size_t limit)
{
    std::string taken;
    const std::lock_guard<std::mutex> lock(LogLock);
    const std::shared_ptr<PendingLog> pending = Find(reader);
    if (!pending)
        return taken;
    std::string& text = pending->Text;
    if (text.size() <= limit)
        return TakeAll(*pending, taken);
    size_t end = text.rfind('\n', limit - 1);
    if (end == std::string::npos)
        end = text.find('\n');
    taken.assign(text, 0, end + 1);
    text.erase(0, end + 1);
    pending->Lines -= CountLines(taken);
    Taken.notify_all();
    return taken;
}
