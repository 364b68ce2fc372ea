#pragma once
// The log file: every entry of the log from its start on, appended to a file as it is
// printed, on a reader of the log queue of its own (EveryEntry: nothing is lost, and a
// slow disk slows the printing threads as a slow pane would). Each line of the file begins
// with the local time it was written, to the millisecond, and a space; the line ends are
// LF; control characters other than tab are escaped as on a terminal, so that a peer can
// neither forge a line nor drive a terminal that shows the file later.
//
// Owner and threads: constructed, started, stopped and destroyed on the owner's thread,
// whose Qt event loop carries the note of a failed write. The queue outlives the file.

#include "core/LogQueue.h"
#include "core/LogWriter.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class LogFile {
public:
    // Called on the owner's thread once a write has failed, with its errno value; the
    // file logging has ended by then and the file is closed. It must not Start or Stop.
    using EndedHandler = std::function<void(int error)>;

    LogFile(LogQueue& queue, EndedHandler ended);
    ~LogFile() { Stop(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends every entry from now on to path (created with mode 0644 when missing); a
    // file logged to before is stopped first. 0 or the errno value of the failed open.
    uint32_t Start(const std::string& path);
    // Writes what is pending, then closes the file. Nothing when none is open.
    void Stop();
    bool IsOn() const { return Writer != nullptr && !Failed; }
    const std::string& Path() const { return FilePath; }

    // "2026-12-22T09:41:07.123 ": the local time of `time`, then a space.
    static std::string Stamp(std::chrono::system_clock::time_point time);
    // What the user is told when path cannot be opened: "Cannot log to PATH: reason".
    static std::string OpenFailureText(const std::string& path, uint32_t error);

private:
    // The writer's note has come: ends the logging, keeping the thread for Stop to join.
    void Ended(int error);
    // Ends the writer's thread after what is pending, ends the reader, closes the file.
    void Close();
    // Reserves disk room ahead of the file's end when the `bytes` to be written next (the
    // last `added` of them new) would pass what is reserved, once the file has been given
    // much. Writing thread.
    void ReserveAhead(size_t added, size_t bytes);

    LogQueue& Queue;
    const EndedHandler OnEnded;
    std::string FilePath;
    int Descriptor = -1;
    LogReader Reader = LogReader::First;
    bool Failed = false;
    // What the writer has written since the start, and the file's room reserved so far,
    // up to here; the writing thread's while it runs.
    uint64_t BytesWritten = 0;
    uint64_t ReservedEnd = 0;
    bool Reserving = false;  // until the file system cannot reserve
    std::unique_ptr<LogWriter> Writer;  // last: its thread ends before what it uses
};
