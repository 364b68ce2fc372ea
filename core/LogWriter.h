#pragma once
// A consumer of the log that writes every entry to a descriptor (standard output, a file)
// on a thread of its own, so that a slow reader slows the printing threads through the
// queue's back-pressure and never the owner's thread.
//
// Its end is bounded: Finish writes what is pending for DrainLimit at most (or until the
// caller's wake descriptor turns readable), then abandons the rest, interrupting a write()
// that a stalled reader holds with a signal whose handler does nothing.
//
// Owner and threads: constructed and destroyed on the owner's thread, whose Qt event loop
// carries the failure note. Finish runs on the owner's thread or on one other thread the
// owner has handed the writer to. The writing thread only takes from the queue and writes;
// it never prints.

#include "core/LogQueue.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

// Tells the owner's thread that something happened on another thread. The connection is
// made on that thread; what happened travels in atomics or under locks, not through Qt's
// queue.
class LogNote : public QObject {
    Q_OBJECT
signals:
    void Posted();
};

// How a writer ended: the errno value of a failed write (0 when every write succeeded),
// and the lines left unwritten when its final drain was abandoned (a line cut short
// among them).
struct LogWriterEnd {
    int Error = 0;
    uint64_t UnwrittenLines = 0;
};

class LogWriter {
public:
    // How long a final drain may take before what is left is abandoned.
    static constexpr std::chrono::seconds DrainLimit{5};

    // Appends to bytes what a piece taken from the queue (whole entries, CR LF line ends)
    // is to become, each line ending in LF; bytes keeps its memory from one write to the
    // next. Writing thread.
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
    // reach it. For after the last entry was printed, or to stop writing. What is still
    // unwritten at the deadline, or once wakeDescriptor is readable, is abandoned. Called
    // again, it returns the same end.
    LogWriterEnd Finish(std::chrono::steady_clock::time_point deadline, int wakeDescriptor = -1);
    LogWriterEnd Finish() { return Finish(std::chrono::steady_clock::now() + DrainLimit); }

    // The errno value of the failed write, 0 while every write succeeded. Any thread.
    int Error() const { return FailedWith.load(); }

    // "the last 3 lines of the log were not written": what an abandoned drain left.
    static std::string UnwrittenText(uint64_t lines);

    // Writes all of bytes to descriptor, waiting while it is full. 0 or an errno value.
    static int WriteAll(int descriptor, std::string_view bytes) { return WriteOut(descriptor, bytes, nullptr); }

private:
    void Run();
    // Writes bytes, leaving in it what is not written: 0, an errno value, or ECANCELED
    // once abandoned (when given) is set and a write has been interrupted.
    static int WriteOut(int descriptor, std::string_view& bytes, const std::atomic<bool>* abandoned);
    // Waits for the thread's end until the deadline or until wakeDescriptor is readable.
    bool WaitForEnd(std::chrono::steady_clock::time_point deadline, int wakeDescriptor);
    // Interrupts the thread's writes until it has ended.
    void Abandon();

    LogQueue& Queue;
    const LogReader Reader;
    const int Descriptor;
    const Transform Convert;
    LogNote Notifier;
    std::atomic<int> FailedWith{0};
    std::atomic<bool> Abandoned{false};
    std::mutex EndLock;
    std::condition_variable EndChanged;
    bool Ended = false;           // EndLock
    uint64_t UnwrittenLines = 0;  // the writing thread's until it is joined
    LogWriterEnd End;             // once joined
    std::thread Thread;  // last: it starts once everything it uses exists
};
