#pragma once
// The engine's lock protocol. The event loop holds Mutex for a whole ProcessEvents call,
// its wait included, which may be infinite. Any other thread gets in with AcquireForCall:
// it closes the gate, fires the wake timer (slot 0 of every wait, so a running wait ends
// at once), takes the mutex and opens the gate again. The event loop's AcquireForEvents
// passes the gate before it takes the mutex, so it cannot win the mutex straight back.
// The gate counts the interrupting callers and opens only when the last of them holds the
// mutex, so any number of threads may interrupt at once without one of them being left
// waiting behind an infinite wait whose wake signal was already used up.

#include "engine/platform/WakeTimer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class EngineSync {
public:
    // Creates the wake timer on first use; thread-safe. Returns 0 or the error code.
    uint32_t Create();
    bool IsCreated() const { return Created.load(std::memory_order_acquire); }

    WakeTimer Timer;
    std::mutex Mutex;

private:
    friend class LockGuard;
    void CloseGate();
    void OpenGate();
    void PassGate();

    std::mutex GateLock;
    std::condition_variable GateOpened;
    uint32_t Interrupters = 0;  // callers between closing the gate and holding the mutex

    std::mutex CreateLock;
    std::atomic<bool> Created{false};
};

// Holds the engine mutex from a successful acquisition until it goes out of scope.
class LockGuard {
public:
    LockGuard() = default;
    ~LockGuard() { Release(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    uint32_t AcquireForCall(EngineSync& sync);    // any thread but the event loop's
    uint32_t AcquireForEvents(EngineSync& sync);  // ProcessEvents only
    void Release();

private:
    EngineSync* Held = nullptr;
};
