/*
 * Runs non-blocking TCP sockets and derives their network events from a phase kept in each
 * SocketEvent. A socket is opened, selected with its event object, and only then bound, connected
 * or listened on, since those calls use the descriptor stored by the selection. Connecting,
 * listening, sending and shutting down change the phase or the write arming, PollInterest turns
 * these into poll() flags, and EnumerateNetworkEvents turns the flags seen into event bits and
 * moves the phase on. Failures come back as Winsock codes.
 */
#include "engine/platform/Sockets.h"
#include "engine/platform/SocketEventRecord.h"

#include "engine/platform/Addresses.h"
#include "engine/platform/ErrorCodes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Has to run straight after the failed call, before another call can change errno.
uint32_t LastError()
{
    return Platform::WinsockCodeFromErrno(errno);
}

// Reading SO_ERROR also clears it, so a caller that needs the error later must keep it. When the
// query itself fails, that failure is returned as the error.
uint32_t PendingSocketError(int descriptor)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return LastError();
    return error == 0 ? 0 : Platform::WinsockCodeFromErrno(error);
}

// The port of the socket's local address; 0 while it has none.
uint32_t LocalPortOf(int descriptor, uint16_t& port)
{
    // Zeroed first, so a failed query leaves the caller with port 0 and not an old value.
    port = 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return LastError();
    port = Platform::FromSystem(reinterpret_cast<const sockaddr*>(&local)).Port;
    return 0;
}

// Sets the bit if the event object selected it.
void Report(const SocketEvent& event, NetworkEvents& events, int bit, uint32_t error)
{
    // Bit 5, for example, is tested as mask value 32. An event that was not selected is dropped
    // here, yet the caller's phase change still happens.
    if ((event.Mask & (1u << bit)) == 0)
        return;
    events.Events |= 1u << bit;
    events.ErrorCodes[bit] = error;
}

// Closes a connection with a reset, so that its peer does not take it for one served.
void ResetAndClose(int descriptor)
{
    // Lingering switched on with a timeout of zero makes close() discard unsent data and send a
    // reset in place of the normal ending.
    const linger reset{1, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(descriptor);
}

}  // namespace

short PollInterest(const SocketEvent& event)
{
    if (event.Descriptor < 0)
        return -1;
    switch (event.Phase) {
    case SocketPhase::Listening:
        // A paused listener has no interest at all; otherwise the clients left in its backlog
        // would keep waking the wait.
        return event.AcceptPaused ? -1 : POLLIN;
    case SocketPhase::Connecting:
        return POLLOUT;
    case SocketPhase::Connected:
        // POLLOUT is asked for only while armed: an idle connection can nearly always take data,
        // so a standing interest would signal without end.
        return short(POLLIN | POLLRDHUP | (event.WriteArmed ? POLLOUT : 0));
    default:
        return -1;
    }
}

bool SignalledWithoutWait(const SocketEvent& event)
{
    // PollInterest gives -1 in this phase, so the pending FD_CLOSE has to be noticed here, without
    // asking poll().
    return event.Phase == SocketPhase::ShutDown;
}

namespace Platform {

uint32_t StartNetworking()
{
    // Checked on every start, not once: standard descriptors can be closed at any time.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    // Goes upward so that each gap is filled in turn: with 0 and 2 closed, the first pass opens 0
    // and the third opens 2. Descriptors opened here are left open on purpose, as they hold the
    // numbers.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one.
        if (open("/dev/null", O_RDWR) < 0)
            return LastError();
    }
    return 0;
}

uint32_t OpenTcpSocket(NetAddress::Family family, SocketHandle& socket)
{
    socket = 0;
    if (family == NetAddress::Family::None)
        return WSAEAFNOSUPPORT;
    const int domain = family == NetAddress::Family::V6 ? AF_INET6 : AF_INET;
    // Close-on-exec is set in the same call, so a fork on another thread cannot inherit the
    // descriptor in between. The socket still blocks until SelectSocketEvents changes it.
    const int descriptor = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (descriptor < 0)
        return LastError();
    socket = SocketHandle(descriptor);
    return 0;
}

uint32_t OpenTcpSocket(SocketHandle& socket)
{
    return OpenTcpSocket(NetAddress::Family::V4, socket);
}

void CloseSocket(SocketHandle socket)
{
    // 0 stands for no socket, as in the handles that failed opens and accepts leave behind.
    if (socket != 0)
        close(int(socket));
}

uint32_t CreateSocketEvent(SocketEvent*& event)
{
    event = new SocketEvent;
    return 0;
}

void CloseSocketEvent(SocketEvent* event)
{
    delete event;
}

WaitHandle AsWaitHandle(SocketEvent* event)
{
    return event;
}

SocketEvent& EventOfHandle(WaitHandle handle)
{
    // The cast is unchecked: the handle must be one that AsWaitHandle gave for a SocketEvent.
    return *static_cast<SocketEvent*>(handle);
}

uint32_t SelectSocketEvents(SocketHandle socket, SocketEvent& event, uint32_t mask)
{
    const int descriptor = int(socket);
    // The flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        return LastError();
    // Urgent data stays in the stream, so no byte a peer sends is lost.
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    event.Descriptor = descriptor;
    event.Mask = mask;
    // An event object may be selected again, so the kept error and the last wait's result of its
    // earlier use must not leak into this one.
    event.Failure = 0;
    event.Polled = false;
    // Sockets of our own are bound only after selection, so one that already has a local
    // address came from an accept: it is connected, or was reset in the backlog, and then
    // its close is due at once.
    uint16_t localPort = 0;
    // A failed query counts as not connected.
    const bool connected = LocalPortOf(descriptor, localPort) == 0 && localPort != 0;
    event.Phase = connected ? SocketPhase::Connected : SocketPhase::Idle;
    // Armed so that the owner of an accepted socket gets a first FD_WRITE, with no connect event
    // to bring it.
    event.WriteArmed = connected;
    return 0;
}

uint32_t EnumerateNetworkEvents(SocketEvent& event, NetworkEvents& events)
{
    events = NetworkEvents{};
    if (event.Descriptor < 0)
        return WSAENOTSOCK;
    short revents = event.Revents;
    // Without a result from a wait, the socket is asked now, with a zero timeout so that the call
    // never blocks.
    if (!event.Polled) {
        pollfd probe{event.Descriptor, PollInterest(event), 0};
        revents = 0;
        // -1 means there is nothing to ask the socket. The switch still runs with no flags, which
        // is how a shut-down socket gets to report its close.
        if (probe.events != -1) {
            if (poll(&probe, 1, 0) < 0)
                return LastError();
            revents = probe.revents;
        }
    }
    // The wait's result is good for one enumeration. Used twice, it could report bytes that have
    // been read since.
    event.Polled = false;
    event.Revents = 0;
    if (revents & POLLNVAL)
        return WSAENOTSOCK;

    switch (event.Phase) {
    case SocketPhase::Listening:
        // The phase stays Listening, so FD_ACCEPT comes again for as long as clients wait.
        if (revents & (POLLIN | POLLERR))
            Report(event, events, FD_ACCEPT_BIT, PendingSocketError(event.Descriptor));
        break;
    case SocketPhase::Connecting:
        // poll() reports a finished connect as writable whether it worked or not; only the
        // socket's error tells the two apart.
        if (revents & (POLLOUT | POLLERR | POLLHUP)) {
            const uint32_t error = PendingSocketError(event.Descriptor);
            Report(event, events, FD_CONNECT_BIT, error);
            if (error != 0) {
                // Finished has no poll interest, so a failed connect is reported once and no
                // FD_CLOSE follows.
                event.Phase = SocketPhase::Finished;
            } else {
                event.Phase = SocketPhase::Connected;
                // Sent along with FD_CONNECT directly, without arming, so it does not come a
                // second time by itself.
                Report(event, events, FD_WRITE_BIT, 0);
            }
        }
        break;
    case SocketPhase::Connected: {
        // Reading the socket's error clears it, and bytes may still wait in front of the
        // close it belongs to: it is kept with the event object until the close goes out.
        if (revents & POLLERR)
            if (const uint32_t error = PendingSocketError(event.Descriptor))
                event.Failure = error;
        const uint32_t error = event.Failure;
        // Disarmed as it is reported, so FD_WRITE comes once for each arming. An error counts as
        // writable too, which lets a waiting sender learn of it.
        if (event.WriteArmed && (revents & (POLLOUT | POLLERR))) {
            event.WriteArmed = false;
            Report(event, events, FD_WRITE_BIT, error);
        }
        const short ending = POLLRDHUP | POLLHUP | POLLERR;
        // Bytes with no sign of an ending are the plain case and need no count.
        if ((revents & POLLIN) && !(revents & ending)) {
            Report(event, events, FD_READ_BIT, 0);
        } else if (revents & (POLLIN | ending)) {
            // The stream has ended: the close comes only once every byte has been read.
            int waiting = 0;
            // With 300 bytes unread after the peer closed, this reports FD_READ and stays
            // Connected, so the next enumeration looks again. At 0 bytes, or if the count fails,
            // the close goes out.
            if (ioctl(event.Descriptor, FIONREAD, &waiting) == 0 && waiting > 0) {
                Report(event, events, FD_READ_BIT, 0);
            } else {
                Report(event, events, FD_CLOSE_BIT, error);
                // Ends the polling: the end of stream stays readable for good and would otherwise
                // signal forever.
                event.Phase = SocketPhase::Finished;
            }
        }
        break;
    }
    case SocketPhase::ShutDown:
        // Error 0 even if a failure had been kept, since this side ended the connection.
        Report(event, events, FD_CLOSE_BIT, 0);
        event.Phase = SocketPhase::Finished;
        break;
    default:
        break;
    }
    return 0;
}

uint32_t BindSocket(SocketEvent& event, const NetAddress& address, uint16_t port, bool ipv6Only)
{
    sockaddr_storage system{};
    const socklen_t length = ToSystem(address, port, system);
    if (length == 0)
        return WSAEAFNOSUPPORT;
    const int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    if (setsockopt(event.Descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return LastError();
    if (address.IsV6()) {
        // Set either way: the system's default (net.ipv6.bindv6only) may be either.
        const int v6Only = address.IsAny() && !ipv6Only ? 0 : 1;
        // Has to come before bind(), after which Linux refuses the change. For :: without ipv6Only
        // the value is 0, for ::1 it is 1.
        if (setsockopt(event.Descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0)
            return LastError();
    }
    if (bind(event.Descriptor, reinterpret_cast<const sockaddr*>(&system), length) != 0)
        return LastError();
    return 0;
}

uint32_t BindSocket(SocketEvent& event, uint32_t ip, uint16_t port)
{
    return BindSocket(event, NetAddress::V4(ip), port);
}

uint32_t ListenSocket(SocketEvent& event, int backlog)
{
    if (listen(event.Descriptor, backlog) != 0)
        return LastError();
    // Set only after success: a socket whose listen failed keeps its phase and is not polled for
    // clients.
    event.Phase = SocketPhase::Listening;
    return 0;
}

uint32_t LocalPort(const SocketEvent& event, uint16_t& port)
{
    return LocalPortOf(event.Descriptor, port);
}

uint32_t StartConnect(SocketEvent& event, const NetAddress& address, uint16_t port)
{
    if (address.IsAny())
        return WSAEADDRNOTAVAIL;  // Linux would quietly connect to the local host
    sockaddr_storage system{};
    const socklen_t length = ToSystem(address, port, system);
    if (length == 0)
        return WSAEAFNOSUPPORT;
    if (connect(event.Descriptor, reinterpret_cast<const sockaddr*>(&system), length) == 0) {
        event.Phase = SocketPhase::Connecting;  // reported through the usual connect event
        return 0;
    }
    // The usual result for a non-blocking socket. The outcome arrives later as FD_CONNECT, with
    // its error.
    if (errno == EINPROGRESS) {
        event.Phase = SocketPhase::Connecting;
        return WSAEWOULDBLOCK;
    }
    return LastError();
}

uint32_t StartConnect(SocketEvent& event, uint32_t ip, uint16_t port)
{
    return StartConnect(event, NetAddress::V4(ip), port);
}

uint32_t AcceptWithCondition(SocketEvent& listener, SocketHandle& accepted, NetAddress& peer,
                             AcceptConditionFn condition, void* context)
{
    accepted = 0;
    peer = NetAddress{};
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Both flags are given here because Linux does not pass the listener's own on to an accepted
    // socket.
    const int descriptor = accept4(listener.Descriptor, reinterpret_cast<sockaddr*>(&address), &length,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (descriptor < 0)
        return errno == EAGAIN ? WSAEWOULDBLOCK : LastError();
    // With ReservedFrom at 1000, descriptor 999 is kept and 1000 is reset. This comes before the
    // condition, so the condition never runs for a client that is turned away anyway.
    if (descriptor >= listener.ReservedFrom) {
        ResetAndClose(descriptor);
        return WSAEMFILE;
    }
    if (condition != nullptr && condition(context) != 0) {
        ResetAndClose(descriptor);
        return WSAECONNREFUSED;
    }
    // From here the caller owns the descriptor and has to close it.
    accepted = SocketHandle(descriptor);
    peer = FromSystem(reinterpret_cast<const sockaddr*>(&address));
    return 0;
}

uint32_t AcceptWithCondition(SocketEvent& listener, SocketHandle& accepted, uint32_t& peerIp,
                             AcceptConditionFn condition, void* context)
{
    NetAddress peer;
    const uint32_t error = AcceptWithCondition(listener, accepted, peer, condition, context);
    peerIp = peer.V4Value();
    return error;
}

uint32_t ReceiveSome(SocketEvent& event, void* buffer, uint32_t length, uint32_t& received)
{
    received = 0;
    const ssize_t count = recv(event.Descriptor, buffer, length, 0);
    if (count < 0)
        return errno == EAGAIN ? WSAEWOULDBLOCK : LastError();
    // A count of 0 with result 0 is the peer's end of stream (or a zero length asked for), not a
    // lack of data, which gives WSAEWOULDBLOCK.
    received = uint32_t(count);
    return 0;
}

uint32_t SendSome(SocketEvent& event, const void* data, uint32_t length, uint32_t& sent)
{
    sent = 0;
    if (event.Phase == SocketPhase::ShutDown)
        return WSAESHUTDOWN;
    // MSG_NOSIGNAL turns a send on a broken connection into an error code where SIGPIPE could end
    // the process.
    const ssize_t count = send(event.Descriptor, data, length, MSG_NOSIGNAL);
    if (count < 0) {
        if (errno != EAGAIN)
            return LastError();
        // Arms the FD_WRITE that tells the caller when to try again.
        event.WriteArmed = true;
        return WSAEWOULDBLOCK;
    }
    // May be less than length, and a partial send does not arm FD_WRITE: the caller sends on until
    // WSAEWOULDBLOCK or calls ArmWrite.
    sent = uint32_t(count);
    return 0;
}

void ArmWrite(SocketEvent& event)
{
    // A connecting socket needs no arming, as its success brings FD_WRITE anyway.
    if (event.Phase == SocketPhase::Connected)
        event.WriteArmed = true;
}

void ShutdownSocket(SocketEvent& event)
{
    if (event.Descriptor >= 0)
        shutdown(event.Descriptor, SHUT_RDWR);
    // A finished socket stays finished, so a close or failed connect already reported is not
    // followed by another FD_CLOSE.
    if (event.Phase != SocketPhase::Finished)
        event.Phase = SocketPhase::ShutDown;
}

void ReserveDescriptors(SocketEvent& listener, uint32_t count)
{
    rlimit limit{};
    // Stays at INT_MAX, which means no reserve, when the limit is unreadable, unlimited or too big
    // for an int.
    listener.ReservedFrom = INT_MAX;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= INT_MAX)
        listener.ReservedFrom = int(std::max<rlim_t>(limit.rlim_cur, count) - count);
}

void PauseAccepting(SocketEvent& listener, bool paused)
{
    listener.AcceptPaused = paused;
}

uint32_t GetHostName(char* name, size_t size)
{
    if (gethostname(name, size) != 0)
        return LastError();
    // gethostname() may cut a long name without ending it, so the last byte is always made the
    // terminator. The size must be at least 1.
    name[size - 1] = '\0';
    return 0;
}

uint32_t ResolveIPv4Addresses(const char* name, std::vector<uint32_t>& addresses)
{
    addresses.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name, nullptr, &hints, &found);
    if (result != 0)
        return WinsockCodeFromResolverError(result, errno);
    // The cast holds because the hints admit AF_INET alone. Addresses are added as they come,
    // without a check for duplicates.
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return 0;
}

}  // namespace Platform
