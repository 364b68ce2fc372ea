#pragma once
// A timer that another event loop can watch: its descriptor turns readable when it is
// due, to the microsecond, where the toolkits' own timers wait in whole milliseconds.
// Arming again replaces the due time; Consume takes the signal. One thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>

class WakeTimer;

class PreciseTimer {
public:
    PreciseTimer();
    ~PreciseTimer();
    PreciseTimer(const PreciseTimer&) = delete;
    PreciseTimer& operator=(const PreciseTimer&) = delete;

    // 0, or the error code when the system has no timer to give.
    uint32_t Create();
    // What a loop watches for readable; -1 before Create.
    int Descriptor() const;
    // Due in dueIn from now, rounded down to 100 ns; 0 or the error code.
    uint32_t Arm(std::chrono::nanoseconds dueIn);
    void Consume();

private:
    std::unique_ptr<WakeTimer> Timer;
};
