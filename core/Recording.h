#pragma once
// --record FILE: the whole exchange as JSON lines, in the JSON log's vocabulary
// (JsonFields.h). The first line says what the file is (role, framing, server or listening
// port, version); then one line per connection opened, per read (direction "in", every byte
// of it), per block the engine took to send (direction "out", framing included) and per
// close. Each line is written on the thread that saw the bytes, through a buffer, so a slow
// disk slows the peer down instead of filling memory. A failed write is one log line and
// ends the recording; the program goes on.
//
// Threads: the observer calls come from the worker and from the sending thread; the rest
// from the owner's. Everything is under one lock.

#include "core/TrafficObserver.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Recording : public TrafficObserver {
public:
    // print: one log line; called from any thread, never under the lock.
    explicit Recording(std::function<void(const std::string& line)> print);
    ~Recording() override;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Creates path, its bytes as given (mode 0644 before the umask, emptied if it exists).
    // 0 or the errno value of the failed open.
    int Open(const std::string& path);
    // Writes what is buffered and closes the file. 0, or the errno value of a write that
    // failed, now or before (logged when it happened).
    int Finish();
    // The text of a failed open, for standard error.
    static std::string OpenFailureText(const std::string& path, int error);

    void Began(const TrafficStart& start) override;
    void Opened(uint32_t socket, const NetAddress& peer, bool accepted) override;
    void Received(uint32_t socket, const uint8_t* data, size_t length) override;
    void Sending(uint32_t socket, const uint8_t* data, size_t length) override;
    void SendEnded(uint32_t socket, bool taken) override;
    void Closed(uint32_t socket, uint32_t error) override;

private:
    // When a line's event happened: its time and its microseconds since the first line.
    struct Moment {
        std::string Time;
        int64_t Elapsed = 0;
    };
    struct EarlyBlock {
        Moment When;
        std::string Bytes;
    };
    Moment Now() const;
    static std::string DataLine(const Moment& when, uint32_t socket, const NetAddress& peer, bool in,
                                const uint8_t* data, size_t length);
    // Appends a line and writes the buffer once it is large (or when flush); held behind a
    // block being sent meanwhile. Under the lock; the text of a failure to log, after the
    // lock is left.
    void AddLine(std::string&& line, bool flush, std::string& failure);
    void WriteBuffer(std::string& failure);
    void Report(const std::string& failure);

    const std::function<void(const std::string&)> Print;
    std::mutex Lock;
    int Descriptor = -1;
    int WriteError = 0;
    bool Started = false;  // the first line is written
    std::chrono::steady_clock::time_point Start;
    std::string Buffer;
    // The block being sent, written when the engine has taken it, before the lines that
    // came meanwhile (they are held until then).
    struct Outgoing {
        uint32_t Socket = 0;
        EarlyBlock Block;
        bool Open = false;  // its connection had been told of
        NetAddress Peer;    // then: its peer, kept should it close before the send has ended
    };
    std::optional<Outgoing> Sending_;
    std::vector<std::pair<std::string, bool>> Held;  // a line, and whether it flushes
    std::map<uint32_t, NetAddress> Connections;  // opened and not yet closed, by handle
    // Blocks sent to a connection before the worker told of its start (the engine lists it
    // a moment before): written after its open line, as they came after it.
    std::map<uint32_t, std::vector<EarlyBlock>> EarlyBlocks;
};
