#pragma once
// The message log: entries formatted on any thread, collected in PendingLog under
// LogLock, and moved into the log pane by the user-interface thread's timer.

#include <QtGlobal>

#include <mutex>
#include <string>

class QPlainTextEdit;

class MessageLog {
public:
    // Most characters of formatted output kept for one entry.
    static constexpr size_t EntryLimit = 50000;

    // Formats one entry printf-style and appends it to PendingLog. Any thread.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The entry text Print makes: cut and marked, CRs dropped, LF as CR LF, final CR LF.
    static std::string FormatEntry(const char* format, va_list arguments)
        __attribute__((format(printf, 1, 0)));

    // Takes and empties PendingLog.
    std::string TakePending();
    // FlushLog: appends what is pending at the end of the pane, caret to the end and
    // scrolled into view. A tick with nothing pending leaves the pane alone. UI thread.
    void Flush(QPlainTextEdit& pane);

private:
    std::mutex LogLock;
    std::string PendingLog;
};
