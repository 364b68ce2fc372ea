#pragma once
// The log queue: entries formatted on any thread and collected, whole, in PendingLog under
// LogLock, until the consumer takes them. The consumer is one front end's (the window's
// pane takes them on its timer, the terminal's writer on a thread of its own).
//
// Owner and threads: the thread that constructs the queue is the owner's. Print, VPrint and
// Append may be called on any thread; the consumer takes on one thread of its choice.
//
// Delivery: a consumer that must get every entry (EveryEntry, the default) gets each one,
// in order, exactly once, with flow control: a thread other than the owner's that finds
// more than PendingLimit bytes pending waits after its append until the consumer has
// taken them. A peer that floods the program is then slowed down by TCP itself instead of
// filling memory. The owner's thread never waits. A consumer that shows only the newest
// part of the log (NewestPart, the pane) lets nobody wait: the queue drops the oldest whole
// lines once more is pending than that part needs, and counts them.
//
// One consumer at a time for now; a second one (a log file beside the pane) would get
// PendingLog, its delivery and its dropped count of its own.

#include "core/LogEntries.h"
#include "core/LogSink.h"

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

enum class LogDelivery { EveryEntry, NewestPart };

// How much of the newest log a NewestPart consumer needs: the lines dropped in front of it
// are those that the consumer would drop anyway once it had taken everything. A consumer
// that keeps c characters and l lines needs 3c + 3 bytes (a character may take three bytes
// of UTF-8, a line break two) or l + 1 lines, whichever is reached first.
struct NewestPartLimits {
    size_t Bytes = 0;
    size_t Lines = 0;
};

class LogQueue : public LogSink {
public:
    static constexpr size_t PendingLimit = 1024 * 1024;
    // Most characters of formatted output kept for one entry.
    static constexpr size_t EntryLimit = LogEntries::EntryLimit;

    LogQueue();

    // Print and VPrint (the sink's) format one entry and append it to PendingLog; Append
    // appends whole formatted entries (a LogEntries batch) under one lock. Any thread.
    // The entry text Print makes: cut and marked, CRs dropped, LF as CR LF, final CR LF.
    static std::string FormatEntry(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

    // How the consumer takes the log; NewestPart with the part it needs. Any thread.
    void SetDelivery(LogDelivery delivery, NewestPartLimits newest = {});

    // Takes and empties PendingLog.
    std::string TakePending() { return TakePending(std::string::npos); }
    // Takes the whole entries at the front of PendingLog that fit into limit bytes, or
    // the first entry when even that does not fit.
    std::string TakePending(size_t limit);
    // For a consumer on a thread of its own: waits until something is pending or waiting
    // has been stopped, then takes as TakePending(limit) does. Empty only once stopped and
    // everything has been taken.
    std::string WaitAndTakePending(size_t limit = std::string::npos);
    // Ends every WaitAndTakePending, now and later. Any thread.
    void StopWaitingForPending();
    // Lines dropped from PendingLog (NewestPart) since the last call.
    uint64_t TakeDroppedLines();

    // The bytes pending now. Any thread.
    size_t PendingSize();

    // Ends every wait for the consumer, now and (allowed false) until allowed again; for
    // the times the owner's thread stops consuming, as when it waits for a printing thread.
    void AllowWaiting(bool allowed);

    // Where the newest part that limits ask for begins in text (whole lines, lines of
    // them): the start of a line, 0 when all of it is needed.
    struct NewestPartStart {
        size_t Offset = 0;
        size_t DroppedLines = 0;
    };
    static NewestPartStart FindNewestPart(std::string_view text, size_t lines, NewestPartLimits newest);

private:
    static void Write(LogSink& sink, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    static void Add(LogSink& sink, std::string_view entries);
    // Under LogLock, after an append: keeps PendingLog within bounds.
    void AfterAppend(std::unique_lock<std::mutex>& lock);

    std::mutex LogLock;
    std::string PendingLog;          // whole entries, each ending in CR LF; guarded by LogLock
    size_t PendingLines = 0;         // line feeds in PendingLog; guarded by LogLock
    uint64_t DroppedLines = 0;       // guarded by LogLock
    LogDelivery Delivery = LogDelivery::EveryEntry;  // guarded by LogLock
    NewestPartLimits Newest;         // guarded by LogLock
    std::condition_variable Taken;   // the consumer took from PendingLog
    std::condition_variable Appended;  // PendingLog is no longer empty, or PendingStopped
    bool PendingStopped = false;     // guarded by LogLock
    bool WaitingAllowed = true;      // guarded by LogLock
    const std::thread::id Owner = std::this_thread::get_id();
};
