/*
 * Waits on a mixed array of wake timers and socket events with one poll() set. PollHandles lays
 * the handles out as pollfd entries, PollUntil sleeps until one is ready or the time is up, and
 * the results go back as bits and into the Revents of the socket records. Waiting takes no signal:
 * ConsumeSignal does that for a timer, EnumerateNetworkEvents for a socket event.
 */
#include "engine/platform/Clock.h"
#include "engine/platform/ErrorCodes.h"
#include "engine/platform/SocketEventRecord.h"
#include "engine/platform/WakeTimer.h"
#include "engine/platform/Waitable.h"

#include <cerrno>
#include <climits>
#include <poll.h>

namespace {

// One poll() until something is ready, retried after signals and for limits beyond int.
int PollUntil(pollfd* fds, nfds_t count, uint32_t timeoutMs)
{
    const uint64_t deadline = Platform::MonotonicMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (timeoutMs != Platform::InfiniteWait) {
            const uint64_t now = Platform::MonotonicMs();
            const uint64_t left = deadline > now ? deadline - now : 0;
            // poll() takes an int, so 3,000,000,000 ms is first waited as 2,147,483,647 and the
            // loop goes on with the rest. The deadline is fixed once, so signals don't stretch it.
            wait = left > uint64_t(INT_MAX) ? INT_MAX : int(left);
        }
        const int result = poll(fds, count, wait);
        if (result > 0 || (result == 0 && (wait == 0 || Platform::MonotonicMs() >= deadline)))
            return result;
        if (result < 0 && errno != EINTR)
            return result;
    }
}

}  // namespace

namespace Platform {

uint32_t PollHandles(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint64_t& ready)
{
    ready = 0;
    if (handles == nullptr || count == 0 || count > MaxWaitHandles)
        return WSA_INVALID_PARAMETER;

    // The wake timer needs two descriptors, so one more than the handles.
    pollfd fds[MaxWaitHandles + 1];
    // A timer fills two entries, so entries and handles drift apart: with a timer as handle 0,
    // handle 1 sits in entry 2, and owner[2] is 1.
    uint8_t owner[MaxWaitHandles + 1];
    nfds_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Waitable* handle = handles[i];
        if (handle == nullptr)
            return WSA_INVALID_HANDLE;
        if (handle->Kind == WaitableKind::WakeTimer) {
            const auto* timer = static_cast<WakeTimer*>(handle);
            if (!timer->IsCreated())
                return WSA_INVALID_HANDLE;
            fds[used] = {timer->DueDescriptor(), POLLIN, 0};
            owner[used++] = uint8_t(i);
            fds[used] = {timer->NowDescriptor(), POLLIN, 0};
            owner[used++] = uint8_t(i);
        } else {
            auto* event = static_cast<SocketEvent*>(handle);
            event->Polled = false;
            event->Revents = 0;
            if (SignalledWithoutWait(*event))
                ready |= uint64_t(1) << i;
            const short interest = PollInterest(*event);
            // poll() skips a negative descriptor and sets its revents to 0, so a socket without
            // interest can't end the wait.
            fds[used] = {interest == -1 ? -1 : event->Descriptor, short(interest == -1 ? 0 : interest), 0};
            owner[used++] = uint8_t(i);
        }
    }

    // When a handle is signalled already, the wait becomes a probe, which still finds the others
    // that are ready now.
    if (PollUntil(fds, used, ready != 0 ? 0 : timeoutMs) < 0)
        return WinsockCodeFromErrno(errno);
    for (nfds_t k = 0; k < used; ++k) {
        if (fds[k].revents == 0)
            continue;
        if (fds[k].revents & POLLNVAL)
            return WSA_INVALID_HANDLE;
        const uint8_t i = owner[k];
        ready |= uint64_t(1) << i;
        if (handles[i]->Kind == WaitableKind::SocketEvent)
            static_cast<SocketEvent*>(handles[i])->Revents |= fds[k].revents;
    }
    // The enumeration that follows reads what this wait saw instead of asking again.
    for (uint32_t i = 0; i < count; ++i)
        if (handles[i]->Kind == WaitableKind::SocketEvent)
            static_cast<SocketEvent*>(handles[i])->Polled = true;
    return 0;
}

void ConsumeSignal(WaitHandle handle)
{
    if (handle != nullptr && handle->Kind == WaitableKind::WakeTimer)
        static_cast<WakeTimer*>(handle)->Consume();
}

}  // namespace Platform
