#pragma once
// --replay: plays the recorded program's part of a recording (RecordingReader.h) through the
// core. A client's recording connects to its server, a server's listens and serves each
// client in the order the recording accepted them. Every block the recorded program sent
// goes out at its recorded time since its connection opened (divided by the speed; with
// speed 0 at once), never before the bytes recorded ahead of it have come back; what comes
// back is compared, per connection as one stream, with the bytes recorded. The end is one
// summary line in the log and a status: 0 when everything matched and the peers closed as
// recorded, 1 at the first difference or when bytes did not come within the timeout.
//
// Threads: the observer calls come from the core's worker; the rest runs on the owner's
// thread, whose event loop drives the sends. What both touch is under one lock.

#include "core/NetworkCore.h"
#include "core/RecordingReader.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct ReplaySettings {
    double Speed = 1;
    std::chrono::milliseconds Timeout{10000};
    std::optional<std::string> Server;  // instead of the recorded one (a client's recording)
    std::optional<int32_t> Port;        // instead of the recorded one
    std::optional<NetAddress> Bind;     // a server's: listens on this address alone
};

class ReplayRun : public TrafficObserver {
public:
    static constexpr int Matched = 0;
    static constexpr int Differs = 1;

    // finished: the status, once, on the owner's thread after the summary line is logged.
    ReplayRun(NetworkCore& network, RecordedSession session, ReplaySettings settings,
              std::function<void(int status)> finished);
    ReplayRun(const ReplayRun&) = delete;
    ReplayRun& operator=(const ReplayRun&) = delete;

    // Listens or connects as recorded; finished is told when that fails.
    void Start();
    // The core's worker has ended by itself.
    void WorkerEnded();

    void Began(const TrafficStart&) override {}
    void Opened(uint32_t socket, const NetAddress& peer, bool accepted) override;
    void Received(uint32_t socket, const uint8_t* data, size_t length) override;
    void Sending(uint32_t, const uint8_t*, size_t) override {}
    void SendEnded(uint32_t, bool) override {}
    void Closed(uint32_t socket, uint32_t error) override;

private:
    // A recorded connection's state in this run.
    struct Progress {
        uint32_t Socket = 0;  // 0 until it has opened
        std::chrono::steady_clock::time_point OpenedAt;
        uint64_t Received = 0;  // the bytes that came and matched
        size_t NextBlock = 0;
        bool Closed = false;
    };
    // Sends what is due, sees whether all is done or has stalled. Owner's thread.
    void Step();
    // What the run still waits for, as the end of the summary line of a timeout. Under the lock.
    std::string StallText(size_t index) const;
    // The first difference ends the run. Under the lock.
    void Differ(std::string text);
    void Finish(int status, const std::string& line);

    NetworkCore& Network;
    const RecordedSession Session;
    const ReplaySettings Settings;
    const std::function<void(int)> Finished;
    QTimer Pace;
    bool Done = false;
    uint64_t BytesSent = 0;  // owner's thread

    mutable std::mutex Lock;
    std::vector<Progress> Connections;  // beside the session's
    std::map<uint32_t, size_t> BySocket;
    size_t OpenedCount = 0;
    uint64_t BytesReceived = 0;
    std::optional<std::string> Difference;  // the first, as its summary line
    std::chrono::steady_clock::time_point LastProgress;
};
