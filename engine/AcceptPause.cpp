// TcpSocket's pause of the listener while accepts fail for want of descriptors or memory.
#include "engine/TcpSocket.h"

#include "engine/ConnectionTable.h"
#include "engine/platform/Sockets.h"

#include <algorithm>

uint32_t TcpSocket::AcceptFailed(uint32_t error)
{
    if (!IsResourceShortage(error) || !(Table.State() & StateServer))
        return error;
    Platform::PauseAccepting(Table.EventAt(0), true);
    AcceptPaused = true;
    // Once the count falls below this value a connection has gone and may have freed what was
    // short, so accepting resumes before the retry time.
    CountWhenPaused = Table.Count.load();
    AcceptRetryAt = TickCount64() + AcceptRetryMs;
    return error;
}

uint32_t TcpSocket::WaitTimeoutWhileAcceptPaused()
{
    if (!AcceptPaused)
        return WaitTimeoutMs;
    const uint64_t now = TickCount64();
    const bool listening = Table.HasListener();
    if (!listening || Table.Count.load() < CountWhenPaused || now >= AcceptRetryAt) {
        AcceptPaused = false;
        if (listening)
            Platform::PauseAccepting(Table.EventAt(0), false);
        return WaitTimeoutMs;
    }
    // Here now is below AcceptRetryAt, so the subtraction cannot wrap, and the wait lasts no
    // longer than the pause.
    return uint32_t(std::min<uint64_t>(WaitTimeoutMs, AcceptRetryAt - now));
}
