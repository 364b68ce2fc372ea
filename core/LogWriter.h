#pragma once
// A consumer of the log that writes every entry to a descriptor (standard output, a file)
// on a thread of its own, so that a slow reader slows the printing threads through the
// queue's back-pressure and never the owner's thread.
//
// Owner and threads: constructed, finished and destroyed on the owner's thread, whose Qt
// event loop carries the failure note. The writing thread only takes from the queue and
// writes; it never prints.

#include "core/LogQueue.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// Tells the owner's thread that a write failed. The connection is made on that thread;
// the error itself travels in an atomic, not through Qt's queue.
class LogWriterNotifier : public QObject {
    Q_OBJECT
signals:
    void WriteFailed();
};

class LogWriter {
public:
    // Appends to bytes what a piece taken from the queue (whole entries, CR LF line ends)
    // is to become; bytes keeps its memory from one write to the next. Writing thread.
    using Transform = std::function<void(std::string_view taken, std::string& bytes)>;
    // Called on the owner's thread after the first failed write, with its errno value.
    // From then on entries are taken and dropped, so that no printing thread waits.
    using FailureHandler = std::function<void(int error)>;

    // Starts the writing thread at once, on the queue's first reader or on the one given;
    // the descriptor and the reader stay the caller's.
    LogWriter(LogQueue& queue, int descriptor, Transform transform, FailureHandler failed)
        : LogWriter(queue, LogReader::First, descriptor, std::move(transform), std::move(failed))
    {
    }
    LogWriter(LogQueue& queue, LogReader reader, int descriptor, Transform transform, FailureHandler failed);
    ~LogWriter() { Finish(); }
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Writes what is pending, then ends the thread; entries printed from now on no longer
    // reach it. For after the last entry was printed, or to stop writing.
    void Finish();

    // The errno value of the failed write, 0 while every write succeeded. Any thread.
    int Error() const { return FailedWith.load(); }

    // Writes all of bytes to descriptor, waiting while it is full. 0 or an errno value.
    static int WriteAll(int descriptor, std::string_view bytes);

private:
    void Run();

    LogQueue& Queue;
    const LogReader Reader;
    const int Descriptor;
    const Transform Convert;
    LogWriterNotifier Notifier;
    std::atomic<int> FailedWith{0};
    std::thread Thread;  // last: it starts once everything it uses exists
};
