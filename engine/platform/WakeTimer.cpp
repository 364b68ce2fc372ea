/*
 * Builds one timer from two descriptors, a timerfd for later due times and an eventfd for "at
 * once"; a wait watches both and Consume empties both. Create has to succeed before arming. Both
 * Arm forms go through Set, which hands 0 to FireNow, and Lock covers each change of the timerfd
 * together with DueNs.
 */
#include "engine/platform/WakeTimer.h"

#include "engine/platform/Clock.h"
#include "engine/platform/ErrorCodes.h"

#include <cerrno>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

uint32_t WakeTimer::Create()
{
    if (IsCreated())
        return 0;
    const int now = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (now < 0)
        return Platform::WinsockCodeFromErrno(errno);
    const int due = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (due < 0) {
        // close() may overwrite errno, so the cause is saved first.
        const int error = errno;
        close(now);
        return Platform::WinsockCodeFromErrno(error);
    }
    NowFd = now;
    TimerFd = due;
    return 0;
}

void WakeTimer::Close()
{
    if (TimerFd >= 0)
        close(TimerFd);
    if (NowFd >= 0)
        close(NowFd);
    TimerFd = NowFd = -1;
    DueNs = 0;
}

uint32_t WakeTimer::Arm(uint64_t dueIn100ns)
{
    return Set(dueIn100ns, false);
}

uint32_t WakeTimer::ArmNoLaterThan(uint64_t dueIn100ns)
{
    return Set(dueIn100ns, true);
}

uint32_t WakeTimer::Set(uint64_t dueIn100ns, bool keepSooner)
{
    if (dueIn100ns == 0)
        return FireNow();
    if (!IsCreated())
        return WSA_INVALID_HANDLE;
    const std::lock_guard<std::mutex> guard(Lock);
    const uint64_t now = Platform::MonotonicNs();
    const uint64_t ns = dueIn100ns * 100;
    // With the timer due in 5 ms, a request for 20 ms ends here, while one for 2 ms goes on and
    // replaces the due time.
    if (keepSooner && DueNs != 0 && DueNs <= now + ns)
        return 0;  // armed for sooner, or fired and not yet consumed
    // A pending "at once" stays: it may be another thread's interrupt, which only the
    // wait that finds it may take.
    itimerspec due{};
    due.it_value.tv_sec = time_t(ns / 1000000000);
    due.it_value.tv_nsec = long(ns % 1000000000);
    if (timerfd_settime(TimerFd, 0, &due, nullptr) != 0)
        return Platform::WinsockCodeFromErrno(errno);
    DueNs = now + ns;
    return 0;
}

uint32_t WakeTimer::FireNow()
{
    if (!IsCreated())
        return WSA_INVALID_HANDLE;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        const itimerspec off{};
        // Disarming drops the older due time, which would otherwise cause a second wake-up later.
        if (timerfd_settime(TimerFd, 0, &off, nullptr) != 0)
            return Platform::WinsockCodeFromErrno(errno);
        DueNs = 0;
    }
    const uint64_t one = 1;
    if (write(NowFd, &one, sizeof one) != sizeof one)
        return Platform::WinsockCodeFromErrno(errno);
    return 0;
}

bool WakeTimer::Consume()
{
    uint64_t count;
    bool signalled = false;
    {
        const std::lock_guard<std::mutex> guard(Lock);
        // The read fails without blocking while the timer is still running, so DueNs is cleared
        // only for one that has fired.
        if (read(TimerFd, &count, sizeof count) == sizeof count) {
            signalled = true;
            DueNs = 0;
        }
    }
    if (read(NowFd, &count, sizeof count) == sizeof count)
        signalled = true;
    return signalled;
}
