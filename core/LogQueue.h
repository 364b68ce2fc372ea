#pragma once
// The log queue: entries formatted on any thread and collected, whole, in PendingLog under
// LogLock, until the consumer takes them. The consumer is one front end's (the window's
// pane takes them on its timer, the terminal's writer on a thread of its own); it gets
// every entry, in order, exactly once.
//
// Owner and threads: the thread that constructs the queue is the owner's. Print and VPrint
// may be called on any thread; the consumer takes on one thread of its choice.
//
// Flow control: a thread other than the owner's that finds more than PendingLimit bytes
// pending waits after its append until the consumer has taken them. A peer that floods
// the program is then slowed down by TCP itself instead of filling memory. The owner's
// thread never waits.

#include "core/LogSink.h"

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class LogQueue : public LogSink {
public:
    static constexpr size_t PendingLimit = 1024 * 1024;
    // Most characters of formatted output kept for one entry.
    static constexpr size_t EntryLimit = 50000;

    LogQueue();

    // Print and VPrint (the sink's) format one entry and append it to PendingLog. Any thread.
    // The entry text Print makes: cut and marked, CRs dropped, LF as CR LF, final CR LF.
    static std::string FormatEntry(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));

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

    // The bytes pending now. Any thread.
    size_t PendingSize();

    // Ends every wait for the consumer, now and (allowed false) until allowed again; for
    // the times the owner's thread stops consuming, as when it waits for a printing thread.
    void AllowWaiting(bool allowed);

private:
    static void Append(LogSink& sink, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

    std::mutex LogLock;
    std::string PendingLog;          // whole entries, each ending in CR LF; guarded by LogLock
    std::condition_variable Taken;   // the consumer took from PendingLog
    std::condition_variable Appended;  // PendingLog is no longer empty, or PendingStopped
    bool PendingStopped = false;     // guarded by LogLock
    bool WaitingAllowed = true;      // guarded by LogLock
    const std::thread::id Owner = std::this_thread::get_id();
};
