// TcpSocket's connect to a host name: the lookup, then Happy Eyeballs over its addresses
// (NameConnect.h). Everything here runs under the engine's lock.
#include "engine/NameConnect.h"

#include "engine/ConnectionTable.h"
#include "engine/EngineSync.h"
#include "engine/HostName.h"
#include "engine/TcpSocket.h"
#include "engine/platform/Sockets.h"

#include <algorithm>

// Takes one address of each family in turn, IPv6 first, and keeps the given order within a family;
// what the longer list has left over follows at the end. Sorted as 4a, 4b, 6a, the result is 6a,
// 4a, 4b.
std::vector<NetAddress> InterleaveFamilies(const std::vector<NetAddress>& sorted)
{
    std::vector<NetAddress> v6, v4, order;
    for (const NetAddress& address : sorted)
        (address.IsV6() ? v6 : v4).push_back(address);
    for (size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size())
            order.push_back(v6[i]);
        if (i < v4.size())
            order.push_back(v4[i]);
    }
    return order;
}

namespace {

bool FamilyAllowed(const NetAddress& address, AddressFamilies families)
{
    return families == AddressFamilies::Both || (families == AddressFamilies::V4Only && address.IsV4()) ||
           (families == AddressFamilies::V6Only && address.IsV6());
}

ConnectNote MakeNote(ConnectNote::Kind kind, const NetAddress& address, uint32_t error = 0)
{
    ConnectNote note;
    note.What = kind;
    note.Address = address;
    note.Error = error;
    return note;
}

}  // namespace

uint32_t TcpSocket::ConnectToHost(std::string_view host, uint16_t port, AddressFamilies families,
                                  uint32_t waitTimeoutMs, int32_t maxIdleSeconds)
{
    return StartHostConnect(host, port, families, waitTimeoutMs, maxIdleSeconds, nullptr);
}

uint32_t TcpSocket::ConnectToHost(std::string_view host, uint16_t port, AddressFamilies families,
                                  uint32_t waitTimeoutMs, int32_t maxIdleSeconds, const TlsClientSettings& tls)
{
    return StartHostConnect(host, port, families, waitTimeoutMs, maxIdleSeconds, &tls);
}

// An address goes straight to ConnectTo; only a name takes the path below. There, 0 means no more
// than that the lookup has begun: the outcome comes through ProcessEvents and the connect notes.
// The session is made before the lock is taken, and the connect's state is set only once the
// lookup has started, so a failed start leaves the previous state alone.
uint32_t TcpSocket::StartHostConnect(std::string_view host, uint16_t port, AddressFamilies families,
                                     uint32_t waitTimeoutMs, int32_t maxIdleSeconds, const TlsClientSettings* tls)
{
    const HostText text = ParseHostText(host);
    if (text.Problem != HostTextProblem::None)
        return WSA_INVALID_PARAMETER;
    if (!text.IsName()) {
        if (!FamilyAllowed(text.Address, families))
            return WSAEAFNOSUPPORT;
        return tls != nullptr ? ConnectTo(text.Address, port, waitTimeoutMs, maxIdleSeconds, *tls)
                              : ConnectTo(text.Address, port, waitTimeoutMs, maxIdleSeconds);
    }
    if (maxIdleSeconds < 0 || maxIdleSeconds > MaxIdleSecondsLimit)
        return WSA_INVALID_PARAMETER;
    std::unique_ptr<TlsSession> session;
    if (tls != nullptr)
        if (const uint32_t error =
                MakeTlsSession(*tls, NetAddress{}, tls->ServerName.empty() ? text.Name : tls->ServerName, session))
            return error;
    LockGuard lock;
    if (const uint32_t error = lock.AcquireForCall(Sync))
        return error;
    if (const uint32_t error = Initialize())
        return error;
    // One name connect at a time, and only with an empty table: HandleAttemptEvents relies on the
    // winner becoming entry 0.
    if (Table.Count.load() != 0 || NameConnecting.load())
        return WSAEISCONN;
    WakeTimer& wake = Sync.Timer;
    // The callback wakes the wait in ProcessNameConnect, whose handle 0 is this timer. An answer
    // that comes before the fields below are set does no harm, as ProcessEvents cannot look at
    // them until this call lets go of the lock.
    if (const uint32_t error = Names.Lookups.Start(text.Name, families, [&wake] { wake.FireNow(); }))
        return error;
    Names.Now = NameConnect::Phase::Resolving;
    Names.Host = text.Name;
    Names.Port = port;
    Names.Families = families;
    Names.ResolveDeadline = TickCount64() + NameResolveLimitMs;
    Names.Addresses.clear();
    Names.NextAddress = 0;
    Names.LastError = 0;
    WaitTimeoutMs = waitTimeoutMs;
    // Widened before the multiplication, so the milliseconds cannot overflow 32 bits.
    MaxIdleMs = uint64_t(maxIdleSeconds) * 1000;
    Table.SetRole(StateClient);
    Names.Tls = std::move(session);
    // From here on ProcessEvents goes to ProcessNameConnect instead of waiting on the table.
    NameConnecting = true;
    return 0;
}

void TcpSocket::TakeConnectNotes(std::vector<ConnectNote>& notes)
{
    notes.clear();
    notes.swap(Notes);
}

// Advances the connect before waiting, since an answer or the next attempt may already be due. It
// waits only while the connect is still under way with nothing to report. A time-out ends just
// this call; the lookup and the attempts carry on in the next one.
uint32_t TcpSocket::ProcessNameConnect(uint32_t& events, NetAddress& peer, SocketHandle& socket,
                                       MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    const uint32_t due = AdvanceNameConnect(events, peer, socket);
    if (events != 0 || !NameConnecting.load())
        return due;
    WaitHandle handles[Platform::MaxWaitHandles];
    uint32_t count = 0;
    // The timer is handle 0 and attempt i is handle i + 1, hence the signalled - 1 below. Each
    // address is tried once at most, so NameConnect::MaxAddresses must stay below
    // Platform::MaxWaitHandles for the array to hold them all.
    handles[count++] = &Sync.Timer;
    for (const ConnectAttempt& attempt : Names.Attempts)
        handles[count++] = Platform::AsWaitHandle(attempt.Event);
    uint32_t waitError = 0;
    const uint32_t signalled = Names.Wait.Next(handles, count, WaitTimeoutMs, waitError);
    if (signalled == FairWait::Failed)
        return waitError;
    if (signalled == FairWait::TimedOut)
        return ERROR_TIMEOUT;
    if (signalled == 0)  // the lookup's answer, the next attempt's time or an interrupt
        return AdvanceNameConnect(events, peer, socket);
    return HandleAttemptEvents(signalled - 1, events, peer, socket, recvMemory, bytesReceived, bytesSent);
}

// Takes the connect as far as it can go without waiting: first the lookup's answer, then every
// attempt that is due. With events left at 0 there is nothing to report yet, or the lookup failed,
// which shows only in its note and in NameConnecting being false. FD_CONNECT in events means that
// every address has failed, and the result is the last error.
uint32_t TcpSocket::AdvanceNameConnect(uint32_t& events, NetAddress& peer, SocketHandle& socket)
{
    const uint64_t now = TickCount64();
    if (Names.Now == NameConnect::Phase::Resolving) {
        Platform::LookupAnswer answer;
        if (!Names.Lookups.Take(answer)) {
            if (now < Names.ResolveDeadline)
                return Sync.Timer.ArmNoLaterThan((Names.ResolveDeadline - now) * 10000);
            // A late lookup is turned into a failed answer, so that both end through the same
            // branch below.
            answer.Error = WSATRY_AGAIN;
            answer.Reason = "no answer within " + std::to_string(NameResolveLimitMs / 1000) + " seconds";
        }
        if (answer.Error != 0) {
            ConnectNote note = MakeNote(ConnectNote::Kind::NotResolved, NetAddress{}, answer.Error);
            note.Reason = std::move(answer.Reason);
            Note(std::move(note));
            EndNameConnect();
            return 0;
        }
        // Interleaved before the cut, so that a long run of one family cannot push the other off
        // the list.
        Names.Addresses = InterleaveFamilies(answer.Addresses);
        if (Names.Addresses.size() > NameConnect::MaxAddresses)
            Names.Addresses.resize(NameConnect::MaxAddresses);
        for (NetAddress& address : Names.Addresses)
            address.Port = Names.Port;
        // Made after the cut and with the ports set, so the note lists exactly the addresses that
        // may be tried.
        ConnectNote note = MakeNote(ConnectNote::Kind::Resolved, NetAddress{});
        note.Found = Names.Addresses;
        Note(std::move(note));
        Names.Now = NameConnect::Phase::Connecting;
        Names.NextAttemptAt = now;
    }

    // Starts an attempt when none is running or the delay since the last start is over. A start
    // that succeeds moves NextAttemptAt forward and so ends the loop; one that fails leaves both
    // conditions as they were, and the next address follows in the same pass.
    while (Names.NextAddress < Names.Addresses.size() && (Names.Attempts.empty() || now >= Names.NextAttemptAt)) {
        ConnectAttempt attempt;
        attempt.Address = Names.Addresses[Names.NextAddress++];
        Note(MakeNote(ConnectNote::Kind::Trying, attempt.Address));
        uint32_t error = Platform::OpenTcpSocket(attempt.Address.Kind, attempt.Socket);
        // The attempt is not in the list yet, so its socket has to be closed here when the event
        // cannot be made.
        if (error == 0 && (error = Platform::CreateSocketEvent(attempt.Event)) != 0)
            Platform::CloseSocket(attempt.Socket);
        if (error == 0) {
            // Listed before the calls that may still fail, so that CloseAttempt can release socket
            // and event together.
            Names.Attempts.push_back(attempt);
            error = Platform::SelectSocketEvents(attempt.Socket, *attempt.Event, FD_ALL_EVENTS);
            if (error == 0)
                error = Platform::StartConnect(*attempt.Event, attempt.Address, attempt.Address.Port);
            // A non-blocking connect normally answers this way; its outcome arrives later as
            // FD_CONNECT on the event.
            if (error == WSAEWOULDBLOCK)
                error = 0;
            if (error != 0)
                CloseAttempt(Names.Attempts.size() - 1);
        }
        if (error != 0) {
            if (Names.NextAddress < Names.Addresses.size() || !Names.Attempts.empty())
                Note(MakeNote(ConnectNote::Kind::Failed, attempt.Address, error));  // the last one is the report
            Names.LastError = error;
            Names.LastAddress = attempt.Address;
            // Only identifies the failed attempt in a final report; it is cleared below when other
            // attempts are still running.
            socket = attempt.Socket;
            continue;  // the next one at once
        }
        Names.NextAttemptAt = now + NameConnect::AttemptDelayMs;
    }
    if (Names.Attempts.empty()) {
        // Every address has failed: reported as a refused connect is.
        events = FD_CONNECT;
        peer = Names.LastAddress;
        // LastError is still 0 when the lookup succeeded without giving an address, so an error is
        // supplied for that case.
        const uint32_t error = Names.LastError != 0 ? Names.LastError : WSAEHOSTUNREACH;
        EndNameConnect();
        return error;
    }
    socket = 0;
    // The timer is needed only while addresses are left to start; after that the attempts' own
    // events end the wait.
    if (Names.NextAddress < Names.Addresses.size())
        return Sync.Timer.ArmNoLaterThan((Names.NextAttemptAt > now ? Names.NextAttemptAt - now : 0) * 10000);
    return 0;
}

// Settles one attempt, index being its place in Names.Attempts. A failure closes it and moves on
// to the next address at once; a success closes all the others and makes the winner the table's
// first entry.
uint32_t TcpSocket::HandleAttemptEvents(uint32_t index, uint32_t& events, NetAddress& peer, SocketHandle& socket,
                                        MemoryBuffer*& recvMemory, uint32_t& bytesReceived, uint32_t& bytesSent)
{
    NetworkEvents network;
    uint32_t error = Platform::EnumerateNetworkEvents(*Names.Attempts[index].Event, network);
    if (error == 0 && !(network.Events & FD_CONNECT))
        return 0;  // nothing before the connect's outcome counts
    if (error == 0)
        error = network.ErrorCodes[FD_CONNECT_BIT];
    if (error != 0) {
        // A copy, because CloseAttempt erases the element and the address is needed before and
        // after.
        const ConnectAttempt failed = Names.Attempts[index];
        if (Names.NextAddress < Names.Addresses.size() || Names.Attempts.size() > 1)
            Note(MakeNote(ConnectNote::Kind::Failed, failed.Address, error));  // the last one is the report
        Names.LastError = error;
        Names.LastAddress = failed.Address;
        CloseAttempt(index);
        // Zero makes the next attempt due even while others are still running.
        Names.NextAttemptAt = 0;  // the next one now
        const uint32_t result = AdvanceNameConnect(events, peer, socket);
        if (events != 0)
            socket = failed.Socket;
        return result;
    }

    const ConnectAttempt winner = Names.Attempts[index];
    // Taken off the list without being closed, as its socket and event go on into the table; left
    // there, EndNameConnect would close them.
    Names.Attempts.erase(Names.Attempts.begin() + std::ptrdiff_t(index));
    while (!Names.Attempts.empty()) {
        ConnectNote note = MakeNote(ConnectNote::Kind::Superseded, Names.Attempts.back().Address);
        note.Winner = winner.Address;
        Note(std::move(note));
        CloseAttempt(Names.Attempts.size() - 1);
    }
    ConnectionEntry* entry = Table.Add(winner.Socket, winner.Event);  // the table is empty
    entry->SetPeer(winner.Address);
    entry->LastActivity = TickCount64();
    Table.AttachTls(*entry, std::move(Names.Tls));
    // Must follow Table.Add and the move of Names.Tls: with an entry in the table the client role
    // is kept, and the session is no longer there to be reset.
    EndNameConnect();
    // Passes on the events already fetched, since enumerating them has cleared the record. The
    // connect is thus reported as for any other client, along with whatever arrived with it.
    return HandleNetworkEvents(0, network, events, peer, socket, recvMemory, bytesReceived, bytesSent);
}

// Copies the attempt before erasing it, so that the handles can still be closed. Later attempts
// move down by one, which is why callers that close several go from the back.
void TcpSocket::CloseAttempt(size_t index)
{
    const ConnectAttempt attempt = Names.Attempts[index];
    Names.Attempts.erase(Names.Attempts.begin() + std::ptrdiff_t(index));
    Platform::CloseSocket(attempt.Socket);
    Platform::CloseSocketEvent(attempt.Event);
}

// Ends the name connect after success and failure alike, closing whatever attempts are left.
void TcpSocket::EndNameConnect()
{
    while (!Names.Attempts.empty())
        CloseAttempt(Names.Attempts.size() - 1);
    Names.Lookups.Drop();
    Names.Addresses.clear();
    Names.Tls.reset();
    Names.Now = NameConnect::Phase::Idle;
    // The role is cleared only when no connection came of it; a winner already in the table keeps
    // the client role.
    if (Table.Count.load() == 0 && NameConnecting.load())
        Table.SetRole(0);
    NameConnecting = false;
}
