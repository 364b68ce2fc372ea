// TcpSocket's event loop: the fair wait, event handling, the accept condition and the
// idle supervision.
#include "engine/TcpSocket.h"

#include <bit>
#include <cstring>
#include <string.h>

uint32_t TcpSocket::ProcessEvents(uint32_t& events, uint32_t& peerIp, SocketHandle& socket,
                                  MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    events = peerIp = socket = bytesReceived = bytesSent = 0;
    recvMemory = nullptr;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForEvents(Sync))
        return error;
    // The caller has consumed the last report, so closed entries and the memory of
    // removed ones can go now, and memory it has emptied after a big message shrinks.
    if (LastRecvMemory != nullptr)
        ShrinkEmptied(*LastRecvMemory);
    LastRecvMemory = nullptr;
    Table.RemoveClosed();
    Table.FreeRetired();
    if (Table.Count.load() == 0)
        return WSAENOTCONN;

    Table.Handles[0] = &Sync.Timer;
    const uint32_t timeoutMs = WaitTimeoutWhileAcceptPaused();
    uint32_t waitError = 0;
    const uint32_t signalled =
        WaitForEvent(Table.Count.load() + 1, RoundRobin, ReadyInRound, Table.Handles, timeoutMs, waitError);
    if (signalled == WaitFailed)
        return waitError;

    uint32_t result = 0;
    if (signalled == WaitTimedOut)
        result = timeoutMs == WaitTimeoutMs ? ERROR_TIMEOUT : 0;  // else only the accept retry is due
    else if (signalled != 0)
        result = HandleSocketEvents(signalled - 1, events, peerIp, socket, recvMemory, bytesReceived, bytesSent);
    LastRecvMemory = recvMemory;
    const uint32_t idle = CheckIdleTimeouts();
    return idle != 0 ? idle : result;
}

uint32_t TcpSocket::HandleSocketEvents(uint32_t index, uint32_t& events, uint32_t& peerIp, SocketHandle& socket,
                                       MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    NetworkEvents network;
    if (const uint32_t error = Platform::EnumerateNetworkEvents(Table.EventAt(index), network)) {
        Table.Remove(index);
        return error;
    }
    ConnectionEntry* entry = &Table.Entries[index];
    uint32_t mask = network.Events;
    if (entry->ShutDown)
        mask &= FD_CLOSE;
    if (entry->TimedOut && (mask & FD_CLOSE))
        mask |= FD_TIMEOUT;
    events = mask;

    if (mask & FD_ACCEPT) {
        if (const uint32_t error = network.ErrorCodes[FD_ACCEPT_BIT])
            return error;
        SocketHandle accepted = 0;
        uint32_t clientIp = 0;
        if (const uint32_t error =
                Platform::AcceptWithCondition(Table.EventAt(index), accepted, clientIp, &AcceptCondition, this))
            return AcceptFailed(error);
        SocketEvent* event = nullptr;
        if (const uint32_t error = Platform::CreateSocketEvent(event)) {
            Platform::CloseSocket(accepted);
            return error;
        }
        if (const uint32_t error = Platform::SelectSocketEvents(accepted, *event, FD_ALL_EVENTS)) {
            Platform::CloseSocket(accepted);
            Platform::CloseSocketEvent(event);
            return error;
        }
        entry = Table.Add(accepted, event);  // the accept condition keeps a slot free
        entry->PeerIp = clientIp;
        entry->LastActivity = TickCount64();
        if (Table.State.load() & StateServer)
            Table.State.store(StateServer | StateConnected);
        index = Table.Count.load() - 1;
    }
    socket = entry->Socket;
    peerIp = entry->PeerIp;
    SocketEvent& event = Table.EventAt(index);

    if (mask & FD_CONNECT) {
        if (const uint32_t error = network.ErrorCodes[FD_CONNECT_BIT]) {
            Table.Remove(index);  // a refused or unreachable connect ends the client
            return error;
        }
        entry->LastActivity = TickCount64();
        if (Table.State.load() & StateClient)
            Table.State.store(StateClient | StateConnected);
    }
    if (mask & FD_READ) {
        if (!entry->RecvMemory)
            entry->RecvMemory = std::make_unique<MemoryBuffer>(RecvScratchSize);
        MemoryBuffer& memory = *entry->RecvMemory;
        ShrinkEmptied(memory);  // the caller may have emptied it after a later report
        // Straight into the receive memory when a whole read fits there: one copy less.
        const bool direct = memory.Spare() >= RecvScratchSize;
        uint8_t* target = direct ? memory.Data() + memory.Length() : RecvScratch.get();
        uint32_t error = network.ErrorCodes[FD_READ_BIT];
        if (error == 0)
            error = Platform::ReceiveSome(event, target, RecvScratchSize, bytesReceived);
        if (error != 0 && error != WSAEWOULDBLOCK) {
            Table.Remove(index);
            return error;
        }
        if (direct)
            memory.CommitSpare(bytesReceived);
        else
            memory.Append(RecvScratch.get(), bytesReceived);
        entry->LastActivity = TickCount64();
        recvMemory = &memory;
    }
    if (mask & FD_WRITE) {
        // Without a remainder nothing was being sent, so the connection's error is left
        // to its close, which keeps the entry until the next call.
        uint32_t error = entry->SendBuffer ? network.ErrorCodes[FD_WRITE_BIT] : 0;
        if (error == 0 && entry->SendBuffer) {
            const uint32_t before = entry->SendDone;
            error = SendBlock(event, entry->SendBuffer.get(), entry->SendDone, entry->SendLength);
            bytesSent = entry->SendDone - before;
            if (entry->SendDone == entry->SendLength)
                entry->SendBuffer.reset();
        }
        if (error != 0 && error != WSAEWOULDBLOCK) {
            Table.Remove(index);
            return error;
        }
        entry->LastActivity = TickCount64();
    }
    if (mask & FD_CLOSE) {
        entry->Closed = true;  // removed by the next call, after its last data was read
        return network.ErrorCodes[FD_CLOSE_BIT];
    }
    return 0;
}

void TcpSocket::ShrinkEmptied(MemoryBuffer& memory)
{
    if (memory.Length() == 0 && memory.Capacity() > LargeRecvMemory)
        memory.Allocate(RecvScratchSize);
}

namespace {

// The first index in set after from, wrapping round; set is not empty.
uint32_t NextReadyAfter(uint64_t set, uint32_t from)
{
    const uint64_t after = from >= 63 ? 0 : set & (~uint64_t(0) << (from + 1));
    return uint32_t(std::countr_zero(after != 0 ? after : set));
}

}  // namespace

uint32_t TcpSocket::WaitForEvent(uint32_t count, uint32_t& roundRobin, uint64_t& round, WaitHandle* handles,
                                 uint32_t timeoutMs, uint32_t& error)
{
    // The first signalled handle after the one served last, so a busy socket cannot starve
    // the ones behind it. One probe of all handles starts a round and remembers which were
    // ready; until those have been served, a call probes only the handles from the last
    // served up to the next remembered one. The order is the same as probing all every
    // time, but the probe over all is paid once per round.
    round &= count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1;
    uint32_t from = roundRobin < count ? roundRobin : count - 1;  // removals may have left it behind
    while (round != 0) {
        const uint32_t next = NextReadyAfter(round, from);
        WaitHandle stretch[MaxConnections + 1];
        uint32_t length = 0;
        for (uint32_t i = from;;) {  // all the way round when next is where we stand
            i = i + 1 >= count ? 0 : i + 1;
            stretch[length++] = handles[i];
            if (i == next)
                break;
        }
        uint64_t ready = 0;
        if ((error = Platform::PollHandles(stretch, length, 0, ready)) != 0)
            return WaitFailed;
        if (ready != 0) {
            const uint32_t offset = from + 1 + uint32_t(std::countr_zero(ready));
            roundRobin = offset >= count ? offset - count : offset;
            round &= ~(uint64_t(1) << roundRobin);
            Platform::ConsumeSignal(handles[roundRobin]);
            return roundRobin;
        }
        // No longer signalled: the table changed or the wake timer was armed anew.
        round &= ~(uint64_t(1) << next);
        from = next;
    }

    uint64_t ready = 0;
    if ((error = Platform::PollHandles(handles, count, 0, ready)) != 0)
        return WaitFailed;
    if (ready == 0) {
        if ((error = Platform::PollHandles(handles, count, timeoutMs, ready)) != 0)
            return WaitFailed;
        if (ready == 0)
            return WaitTimedOut;
        roundRobin = count - 1;  // the lowest signalled index comes first, as a plain wait gives
    }
    roundRobin = NextReadyAfter(ready, roundRobin);
    round = ready & ~(uint64_t(1) << roundRobin);
    Platform::ConsumeSignal(handles[roundRobin]);
    return roundRobin;
}

int TcpSocket::AcceptCondition(void* engine)
{
    return static_cast<TcpSocket*>(engine)->Table.Count.load() >= MaxConnections ? 1 : 0;
}

uint32_t TcpSocket::CheckIdleTimeouts()
{
    if (MaxIdleMs == 0)
        return 0;
    const uint64_t now = TickCount64();
    uint64_t earliest = now + 1;
    const uint32_t count = Table.Count.load();
    for (uint32_t i = 0; i < count; ++i) {
        ConnectionEntry& entry = Table.Entries[i];
        if (entry.PeerIp == 0 || entry.ShutDown)
            continue;
        const uint64_t silent = now > entry.LastActivity ? now - entry.LastActivity : 0;
        if (silent + 100 >= MaxIdleMs) {  // within 100 ms of the limit counts as idle
            entry.TimedOut = true;
            entry.ShutDown = true;
            Platform::ShutdownSocket(Table.EventAt(i));
        } else if (entry.LastActivity < earliest) {
            earliest = entry.LastActivity;
        }
    }
    if (earliest > now)
        return 0;
    const uint64_t expiry = earliest + MaxIdleMs;
    const uint64_t due = expiry > now ? expiry - now : 0;
    if (due > WaitTimeoutMs)
        return 0;  // the wait times out first and the check runs then
    return Sync.Timer.Arm(due * 10000);
}

uint32_t TcpSocket::SendBlock(SocketEvent& event, const uint8_t* data, uint32_t& done, uint32_t length)
{
    while (done < length) {
        uint32_t sent = 0;
        if (const uint32_t error = Platform::SendSome(event, data + done, length - done, sent))
            return error;
        done += sent;
    }
    return 0;
}
