#pragma once
// The message log: entries formatted on any thread, collected in PendingLog under
// LogLock, and moved into the log pane by the user-interface thread's timer.

#include <QtGlobal>

#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class QPlainTextEdit;

// Flow control: a thread other than the owner's (the one that constructed the log, which
// flushes it) that finds more than PendingLimit bytes pending waits after its append until
// the next flush has taken them. A peer that floods the program is then slowed down by
// TCP itself instead of filling memory. The owner's thread never waits.
//
// A flush moves whole entries into the pane, slice by slice, for at most FlushBudgetMs;
// the rest waits for the next tick. This keeps every tick short and the window responsive
// while a peer floods it.
class MessageLog {
public:
    static constexpr size_t PendingLimit = 1024 * 1024;
    static constexpr size_t FlushSlice = 128 * 1024;
    static constexpr int FlushBudgetMs = 40;

    // Most characters of formatted output kept for one entry.
    static constexpr size_t EntryLimit = 50000;
    // Most characters the pane keeps; older whole lines are dropped from the top, so that
    // a long run neither exhausts memory nor slows every flush.
    static constexpr qsizetype DefaultPaneLimit = 4'000'000;

    // Formats one entry printf-style and appends it to PendingLog. Any thread.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Print with the arguments already collected. Any thread.
    void VPrint(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    // The entry text Print makes: cut and marked, CRs dropped, LF as CR LF, final CR LF.
    static std::string FormatEntry(const char* format, va_list arguments)
        __attribute__((format(printf, 1, 0)));

    // Takes and empties PendingLog.
    std::string TakePending() { return TakePending(std::string::npos); }
    // Takes the whole entries at the front of PendingLog that fit into limit bytes, or
    // the first entry when even that does not fit.
    std::string TakePending(size_t limit);
    // FlushLog: appends what is pending at the end of the pane, caret to the end and
    // scrolled into view. A tick with nothing pending leaves the pane alone. UI thread.
    void Flush(QPlainTextEdit& pane);
    // OnClear: empties the pane; what is pending stays for the next flush. UI thread.
    static void ClearPane(QPlainTextEdit& pane);

    // Ends every wait for a flush, now and (allowed false) until allowed again; for the
    // times the owner's thread stops flushing, as when it waits for a printing thread.
    void AllowWaiting(bool allowed);
    // Lines flushed into the pane so far, including those it has dropped since. UI thread.
    uint64_t LinesShown() const { return ShownLines; }

    // The pane limit Flush keeps to (at least 1). UI thread.
    void SetPaneLimit(qsizetype characters);
    qsizetype GetPaneLimit() const { return PaneLimit; }

private:
    std::mutex LogLock;
    std::string PendingLog;  // whole entries, each ending in CR LF; guarded by LogLock
    std::condition_variable Taken;  // a flush took from PendingLog
    bool WaitingAllowed = true;      // guarded by LogLock
    const std::thread::id Owner = std::this_thread::get_id();
    uint64_t ShownLines = 0;  // UI thread only
    qsizetype PaneLimit = DefaultPaneLimit;  // UI thread only
};
