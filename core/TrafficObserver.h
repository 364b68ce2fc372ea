#pragma once
// What the connections carry, told as it happens to whoever keeps or checks it (a
// recording, a replay): the bytes of every read and of every block the engine took, and
// when each connection came and went. Observers are given to the core before its Listen or
// Connect and must outlive its worker.

#include "engine/NetAddress.h"

#include <cstddef>
#include <cstdint>
#include <string>

// How the run that is about to start was asked for.
struct TrafficStart {
    bool Server = false;
    std::string Framing;  // as --frame writes it
    std::string Address;  // the server as the client was given it; the address a server binds to ("" for any)
    uint16_t Port = 0;    // the server's port, or the one listened on
};

class TrafficObserver {
public:
    virtual ~TrafficObserver() = default;
    // Listen or Connect has succeeded; its worker starts next. The owner's thread.
    virtual void Began(const TrafficStart& start) = 0;
    // A connection has come up (FD_ACCEPT, FD_CONNECT). The worker's thread.
    virtual void Opened(uint32_t socket, const NetAddress& peer, bool accepted) = 0;
    // One read's bytes, every one of them, before any framing cuts them. The worker's thread.
    virtual void Received(uint32_t socket, const uint8_t* data, size_t length) = 0;
    // A block about to go to the engine, framing included, then whether the engine took it:
    // told before, so that an answer that comes back at once is never told first. The
    // thread that sends, which sends one block at a time.
    virtual void Sending(uint32_t socket, const uint8_t* data, size_t length) = 0;
    virtual void SendEnded(uint32_t socket, bool taken) = 0;
    // The connection has ended (the peer's close, or an error, with its code). The worker's thread.
    virtual void Closed(uint32_t socket, uint32_t error) = 0;
};
