#pragma once
// The message log: entries formatted on any thread, collected in PendingLog under
// LogLock, and moved into the log pane by the user-interface thread's timer.

#include <QtGlobal>

#include <cstdarg>
#include <mutex>
#include <string>

class QPlainTextEdit;

class MessageLog {
public:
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
    std::string TakePending();
    // FlushLog: appends what is pending at the end of the pane, caret to the end and
    // scrolled into view. A tick with nothing pending leaves the pane alone. UI thread.
    void Flush(QPlainTextEdit& pane);
    // OnClear: empties the pane; what is pending stays for the next flush. UI thread.
    static void ClearPane(QPlainTextEdit& pane);

    // The pane limit Flush keeps to (at least 1). UI thread.
    void SetPaneLimit(qsizetype characters);
    qsizetype GetPaneLimit() const { return PaneLimit; }

private:
    std::mutex LogLock;
    std::string PendingLog;  // whole entries, each ending in CR LF; guarded by LogLock
    qsizetype PaneLimit = DefaultPaneLimit;  // UI thread only
};
