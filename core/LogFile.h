#pragma once
// The log file: every entry of the log from its start on, appended to a file as it is
// printed, on a reader of the log queue of its own (EveryEntry: nothing is lost, and a
// slow disk slows the printing threads as a slow pane would). Each line of the file begins
// with the local time it was written, to the millisecond, and a space; the line ends are
// LF; control characters other than tab are escaped as on a terminal, so that a peer can
// neither forge a line nor drive a terminal that shows the file later. Entries of the
// Jsonl format are written as they are: each holds its time, and is pure ASCII.
//
// A stopped file is drained for LogWriter::DrainLimit at most; one whose reader may stall
// (a named pipe) on a thread of its own, so that it never holds the owner's thread.
//
// Owner and threads: constructed, started, stopped and destroyed on the owner's thread,
// whose Qt event loop carries the notes of a failed write and of a drain's end. The queue
// outlives the file.

#include "core/LogQueue.h"
#include "core/LogWriter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LogFile {
public:
    // How logging to one file ended by itself: a write failed (Error, its errno value), or
    // its final drain was abandoned with lines unwritten. Current: it was still the file
    // logged to, not one stopped before.
    struct Ending {
        std::string Path;
        int Error = 0;
        uint64_t UnwrittenLines = 0;
        bool Current = false;
    };
    // Called on the owner's thread once for each file whose logging ended by itself; the
    // file is closed or being drained by then. It must not Start, Stop or Finish.
    using EndedHandler = std::function<void(const Ending& ending)>;

    LogFile(LogQueue& queue, EndedHandler ended);
    // Drains every file within the limit, telling nobody: the handler's objects may be gone.
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends every entry from now on to path (created with mode 0644 when missing); a
    // file logged to before is stopped first. 0 or the errno value of the failed open.
    uint32_t Start(const std::string& path);
    // Stops logging: what is pending is written, then the file is closed. A regular file
    // is written here, within the drain limit; anything else (a named pipe, a terminal)
    // on a thread of its own, so that this returns at once. Nothing when no file is
    // logged to.
    void Stop();
    // Stops, and waits for the drain of every file stopped so far until deadline (or
    // until wakeDescriptor is readable, for the file stopped here), abandoning what is
    // left. Each ending is told as ever, and returned too.
    std::vector<Ending> Finish(std::chrono::steady_clock::time_point deadline, int wakeDescriptor = -1);
    bool IsOn() const { return Current != nullptr; }
    // The file logged to, empty when none.
    const std::string& Path() const;

    // "2026-12-22T09:41:07.123 ": the local time of `time`, then a space.
    static std::string Stamp(std::chrono::system_clock::time_point time);
    // What the user is told when path cannot be opened: "Cannot log to PATH: reason".
    static std::string OpenFailureText(const std::string& path, uint32_t error);
    // What the log says of an ending: "Log file PATH: reason. Logging to the file ended."
    static std::string EndingText(const Ending& ending);

private:
    struct Session;

    // The writer's note of a failed write: ends the logging to that file.
    void Failed(Session& session, int error);
    // Hands the session to a drain thread of its own.
    void Retire(std::unique_ptr<Session> session);
    // Joins the drains that have ended and tells their endings.
    void ReapDrains();
    // Ends the writer's thread and closes what the session holds. Any one thread.
    void Close(Session& session, std::chrono::steady_clock::time_point deadline, int wakeDescriptor);
    // Tells how the session ended, if it ended by itself and that is not told yet.
    void TellEnd(Session& session, std::vector<Ending>* told);
    void Tell(Session& session, Ending ending, std::vector<Ending>* told);
    // Reserves disk room ahead of the file's end when the `bytes` to be written next (the
    // last `added` of them new) would pass what is reserved, once the file has been given
    // much. Writing thread.
    static void ReserveAhead(Session& session, size_t added, size_t bytes);

    LogQueue& Queue;
    const EndedHandler OnEnded;
    bool Quiet = false;  // the destructor tells nobody
    LogNote DrainEnded;
    std::vector<std::unique_ptr<Session>> Draining;
    std::unique_ptr<Session> Current;
};
