#pragma once
// Reads a recording (Recording.h) back for --replay: the whole file is read and checked
// before anything starts, line by line, so that a bad one is refused with the number of the
// line that is wrong and nothing is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One block the recorded program sent, and where in what it received it came.
struct RecordedBlock {
    int64_t AtUs = 0;       // since its connection opened
    uint64_t InBefore = 0;  // the bytes the connection had received before it
    std::string Bytes;      // framing included
};

struct RecordedConnection {
    std::string Peer;  // the address and port, as recorded
    std::vector<RecordedBlock> Out;
    std::string In;    // every byte received, as one stream (read boundaries do not matter)
    bool PeerClosed = false;  // its close (FD_CLOSE) was recorded
};

struct RecordedSession {
    bool Server = false;
    std::string Framing;  // as --frame writes it
    std::string Address;  // the server a client connected to; a server's bind address ("" for any)
    uint16_t Port = 0;
    std::vector<RecordedConnection> Connections;  // in the order they opened
};

struct RecordingProblem {
    uint64_t Line = 0;  // 0: the file as a whole (it cannot be read)
    std::string What;
};

// Fills session from the file at path (its bytes as given); the first problem, if any.
std::optional<RecordingProblem> ReadRecording(const std::string& path, RecordedSession& session);
