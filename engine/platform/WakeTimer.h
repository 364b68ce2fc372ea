#pragma once
// The engine's auto-reset wake timer: armed relative in 100-ns units, it is signalled when
// due; the wait or probe that finds it signalled consumes the signal, and arming again
// replaces the due time. "At once" goes through an eventfd, which wakes a waiting thread
// faster than a timerfd armed for a nanosecond; arming for later never takes it back, so
// no interrupt is lost. Arm, ArmNoLaterThan, FireNow and Consume are thread-safe.

#include "engine/platform/Waitable.h"

#include <cstdint>
#include <mutex>

class WakeTimer : public Waitable {
public:
    WakeTimer() : Waitable(WaitableKind::WakeTimer) {}
    ~WakeTimer() { Close(); }
    WakeTimer(const WakeTimer&) = delete;
    WakeTimer& operator=(const WakeTimer&) = delete;

    uint32_t Create();  // 0 or the error code
    void Close();
    bool IsCreated() const { return TimerFd >= 0; }

    // Due in `dueIn100ns` units from now; 0 means at once.
    uint32_t Arm(uint64_t dueIn100ns);
    // The same, unless the timer is due by then already, which then stays: a check that
    // arms the timer after every event makes no system call for a due time that only moves
    // later, and when the timer fires early the check runs and arms it again.
    uint32_t ArmNoLaterThan(uint64_t dueIn100ns);
    uint32_t FireNow();
    // Takes the signal; true if the timer was signalled.
    bool Consume();

    int DueDescriptor() const { return TimerFd; }
    int NowDescriptor() const { return NowFd; }

private:
    uint32_t Set(uint64_t dueIn100ns, bool keepSooner);

    int TimerFd = -1;
    int NowFd = -1;
    std::mutex Lock;  // keeps DueNs in step with the timerfd
    uint64_t DueNs = 0;  // when the timerfd fires on the monotonic clock; 0 when it is not armed
};
