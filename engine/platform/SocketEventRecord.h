#pragma once
// The record behind a socket's event object, for the platform's socket and wait code
// alone: what the socket's phase lets signal it, and what the last wait saw of it, which
// the enumeration that follows reads instead of asking again. Everyone else holds the
// object by pointer (Sockets.h). Guarded like the object: by the engine's lock.

#include "engine/platform/Sockets.h"
#include "engine/platform/Waitable.h"

#include <climits>
#include <cstdint>

enum class SocketPhase : uint8_t { Idle, Listening, Connecting, Connected, ShutDown, Finished };

struct SocketEvent : Waitable {
    SocketEvent() : Waitable(WaitableKind::SocketEvent) {}
    int Descriptor = -1;  // the selected socket, -1 before selection
    uint32_t Mask = 0;
    SocketPhase Phase = SocketPhase::Idle;
    bool WriteArmed = false;
    uint32_t Failure = 0;  // the connection's error, kept until its close reports it
    bool AcceptPaused = false;  // a listener that is not waited on for now
    int ReservedFrom = INT_MAX;  // a listener's accepted descriptor from this number on is given up
    bool Polled = false;   // Revents holds what the last wait saw
    short Revents = 0;
};

// poll() interest of an event object; -1 when nothing can signal it through the socket.
// A shut-down socket is signalled without the socket (see SignalledWithoutWait).
short PollInterest(const SocketEvent& event);
bool SignalledWithoutWait(const SocketEvent& event);
