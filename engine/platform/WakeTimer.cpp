#include "engine/platform/WakeTimer.h"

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
}

uint32_t WakeTimer::Arm(uint64_t dueIn100ns)
{
    if (dueIn100ns == 0)
        return FireNow();
    if (!IsCreated())
        return WSA_INVALID_HANDLE;
    // A pending "at once" stays: it may be another thread's interrupt, which only the
    // wait that finds it may take.
    const uint64_t ns = dueIn100ns * 100;
    itimerspec due{};
    due.it_value.tv_sec = time_t(ns / 1000000000);
    due.it_value.tv_nsec = long(ns % 1000000000);
    if (timerfd_settime(TimerFd, 0, &due, nullptr) != 0)
        return Platform::WinsockCodeFromErrno(errno);
    return 0;
}

uint32_t WakeTimer::FireNow()
{
    if (!IsCreated())
        return WSA_INVALID_HANDLE;
    const itimerspec off{};
    if (timerfd_settime(TimerFd, 0, &off, nullptr) != 0)
        return Platform::WinsockCodeFromErrno(errno);
    const uint64_t one = 1;
    if (write(NowFd, &one, sizeof one) != sizeof one)
        return Platform::WinsockCodeFromErrno(errno);
    return 0;
}

bool WakeTimer::Consume()
{
    uint64_t count;
    bool signalled = false;
    if (read(TimerFd, &count, sizeof count) == sizeof count)
        signalled = true;
    if (read(NowFd, &count, sizeof count) == sizeof count)
        signalled = true;
    return signalled;
}
