// The connection commands (Listen, Connect, Close Socket), the shared CloseSockets, and
// the worker loop that turns every network event into log lines.
#include "core/NetworkCore.h"

#include "core/AddressTexts.h"
#include "core/ConnectionErrors.h"
#include "core/LogEntries.h"
#include "core/ReceiveBudget.h"
#include "core/ReceiveFraming.h"
#include "core/TextHelpers.h"
#include "core/TlsLog.h"

#include <algorithm>
#include <cstdio>

bool NetworkCore::BeginConnectionCommand(int32_t port)
{
    if (port < 0 || port > 65535) {
        if (Notifications.Warning)
            Notifications.Warning("Please enter a port number from 0 to 65535.");
        return false;
    }
    if (Sockets.GetSocketCount() != 0) {
        Print("Socket already in use!");
        return false;
    }
    JoinEndingWorker();
    return true;
}

void NetworkCore::Listen(uint32_t bindIp, const std::string& bindText, int32_t port)
{
    Listen(bindIp == 0 ? NetAddress{} : NetAddress::V4(bindIp), bindText, port);
}

void NetworkCore::Listen(const NetAddress& bind, const std::string& bindText, int32_t port)
{
    if (!BeginConnectionCommand(port))
        return;
    NetAddress address = bind;
    if (address.Kind == NetAddress::Family::None || address.IsAny())
        address = Options.Families == AddressFamilies::V4Only ? NetAddress::V4(0) : NetAddress::V6({});
    const uint32_t rc = Tls.Enabled ? Sockets.Listen(address, uint16_t(port), TcpSocket::InfiniteWait,
                                                     Options.ServerIdleSeconds, Options.Families, Tls.Server)
                                    : Sockets.Listen(address, uint16_t(port), TcpSocket::InfiniteWait,
                                                     Options.ServerIdleSeconds, Options.Families);
    if (rc != 0) {
        PrintTlsNotes(true);  // why TLS could not be set up
        Print("Listen Error %s", FormatError(rc).c_str());
        CloseSockets();
        return;
    }
    // For port 0 the system chose one, which is what a peer needs to know (0 stays if it
    // cannot be read).
    uint16_t listening = uint16_t(port);
    if (port == 0)
        Sockets.GetListenPort(listening);
    if (Tls.Enabled) {
        Print("Listening (%s) on Port %d with TLS.... (waiting for FD_ACCEPT).", bindText.c_str(), int(listening));
        PrintTlsNotes(true);  // the certificate a client can pin
    } else {
        Print("Listening (%s) on Port %d.... (waiting for FD_ACCEPT).", bindText.c_str(), int(listening));
    }
    Print("Maximum idle time per client: %d seconds", Options.ServerIdleSeconds);
    TellTrafficBegan(true, bind.Kind == NetAddress::Family::None || bind.IsAny() ? std::string() : FormatAddress(bind), listening);
    StartWorker();
}

bool NetworkCore::Connect(uint32_t serverIp, int32_t port)
{
    return Connect(FormatIp(serverIp), port);
}

bool NetworkCore::Connect(const std::string& server, int32_t port)
{
    const HostText host = ParseHostText(server);
    if (host.Problem != HostTextProblem::None) {
        if (Notifications.Warning)
            Notifications.Warning(HostTextProblemMessage(host.Problem, server));
        return false;
    }
    if (!BeginConnectionCommand(port))
        return false;
    Connected = false;
    const uint32_t rc =
        Tls.Enabled ? Sockets.ConnectToHost(server, uint16_t(port), Options.Families, TcpSocket::InfiniteWait, 0, Tls.Client)
                    : Sockets.ConnectToHost(server, uint16_t(port), Options.Families, TcpSocket::InfiniteWait, 0);
    if (rc != 0) {
        PrintTlsNotes(false);
        Print("Connect Error %s", FormatError(rc).c_str());
        CloseSockets();
        return false;
    }
    ServerName = host.IsName() ? host.Name : std::string();
    // A name is shown as typed; it holds no byte that could act on a terminal.
    const std::string shown = host.IsName() ? host.Name : FormatAddress(host.Address);
    Print(Tls.Enabled ? "Connecting to Server (%s) on Port %d with TLS.... (waiting for FD_CONNECT)"
                      : "Connecting to Server (%s) on Port %d.... (waiting for FD_CONNECT)",
          shown.c_str(), port);
    TellTrafficBegan(false, server, uint16_t(port));
    return StartWorker();
}

bool NetworkCore::LogConnectNotes(LogEntries& batch)
{
    std::vector<ConnectNote> notes;
    Sockets.TakeConnectNotes(notes);
    if (notes.empty())
        return false;
    for (const ConnectNote& note : notes) {
        switch (note.What) {
        case ConnectNote::Kind::Resolved: {
            std::string found;
            for (const NetAddress& address : note.Found)
                found += (found.empty() ? "" : " + ") + FormatAddress(address);
            batch.Literal("Resolved ").Literal(ServerName).Literal(" to ").Literal(found);
            break;
        }
        case ConnectNote::Kind::NotResolved: {
            const std::string error = FormatError(note.Error);
            batch.Literal("Resolve Error ").Literal(ServerName).Literal(": ").Literal(error);
            // The resolver's reason, where the code's own text does not say it already.
            if (error.find(note.Reason) == std::string::npos)
                batch.Literal(" (").Literal(note.Reason).Literal(")");
            break;
        }
        case ConnectNote::Kind::Trying:
            batch.Literal("Trying ").Literal(FormatAddress(note.Address)).Literal(" on Port ").Unsigned(note.Address.Port);
            break;
        case ConnectNote::Kind::Failed:
            batch.Literal("Attempt to ").Literal(FormatAddress(note.Address)).Literal(" failed: ").Literal(FormatError(note.Error));
            break;
        case ConnectNote::Kind::Superseded:
            batch.Literal("Attempt to ").Literal(FormatAddress(note.Address)).Literal(" closed: ")
                .Literal(FormatAddress(note.Winner)).Literal(" connected first");
            break;
        }
        batch.End();
    }
    return true;
}

bool NetworkCore::LogTlsNotes(LogEntries& batch, bool server)
{
    std::vector<TlsNote> notes;
    Sockets.TakeTlsNotes(notes);
    for (const TlsNote& note : notes)
        AppendTlsNote(batch, note, server);
    return !notes.empty();
}

void NetworkCore::PrintTlsNotes(bool server)
{
    LogEntries batch(Queue);
    if (LogTlsNotes(batch, server))
        batch.MoveTo(Queue);
}

void NetworkCore::JoinEndingWorker()
{
    // The previous worker may still be ending; it must not wait for the consumer meanwhile.
    Queue.AllowWaiting(false);
    WorkerHandle.Join();
    Queue.AllowWaiting(true);
}

bool NetworkCore::StartWorker()
{
    const bool refused = Options.WorkerStartFails && Options.WorkerStartFails();
    if (!refused && WorkerHandle.Start([this] { WorkerLoop(); }))
        return true;
    Print("Error: the worker thread could not be started.");
    CloseSockets();
    return false;
}

void NetworkCore::CloseSocket()
{
    StopRepeat("Close Socket");
    if (Sockets.GetSocketCount() == 0)
        Print("No Socket open!");
    else
        CloseSockets();
}

void NetworkCore::CloseSockets()
{
    if (Sockets.GetSocketCount() == 0)
        return;
    Sockets.Close();
    Counters.Clear();
    Print("Socket(s) closed.");
    if (Notifications.ConnectionsClosed)
        Notify(Notifications.ConnectionsClosed);
}

void NetworkCore::CloseConnection(const Recipient& recipient)
{
    // Named before it closes, so that its close comes after in the log.
    std::vector<ListedSocket> listed;
    uint32_t rc = Sockets.ListConnections(listed);
    const auto named = std::find_if(listed.begin(), listed.end(), [&](const ListedSocket& connection) {
        return connection.Socket == recipient.Socket && (recipient.Identity == 0 || connection.Identity == recipient.Identity);
    });
    if (rc == 0 && named == listed.end())
        rc = WSA_INVALID_PARAMETER;
    if (rc == 0) {
        Print("Closing %s.", FormatPeer(named->Socket, named->Peer).c_str());
        rc = Sockets.CloseConnection(recipient.Socket, recipient.Identity);
    }
    if (rc != 0)
        Print("Close Error %s", FormatError(rc).c_str());
}

uint32_t NetworkCore::ListConnectionStats(std::vector<ConnectionStats>& list)
{
    list.clear();
    std::vector<ListedSocket> listed;
    if (const uint32_t rc = Sockets.ListConnections(listed))
        return rc;
    const bool server = IsServer();
    const auto now = std::chrono::steady_clock::now();
    const uint64_t limitMs = uint64_t(Options.ServerIdleSeconds) * 1000;
    for (const ListedSocket& connection : listed) {
        ConnectionStats row;
        row.Listed = connection;
        row.PeerIsClient = server;
        // A connection the worker has not reported yet is listed with nothing counted.
        if (!Counters.Find(connection.Socket, row.Count)) {
            row.Count.Since = std::chrono::system_clock::now();
            row.Count.SinceSteady = now;
        }
        row.ConnectedMs = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - row.Count.SinceSteady).count());
        if (server && limitMs != 0)
            row.IdleLeftMs = connection.SilentMs < limitMs ? limitMs - connection.SilentMs : 0;
        list.push_back(row);
    }
    return 0;
}

void NetworkCore::Notify(const std::function<void()>& call)
{
    if (std::this_thread::get_id() == Owner)
        call();
    else
        WorkerHandle.CallOnOwnerThread(call);
}

void NetworkCore::WorkerLoop()
{
    const bool server = (Sockets.GetState() & StateServer) != 0;
    const bool tls = Tls.Enabled;  // a plain run takes no notes
    const auto tellRole = [this](CoreRole role) {
        if (Notifications.RoleChanged)
            Notify([this, role] { Notifications.RoleChanged(role); });
    };
    tellRole(server ? CoreRole::Server : CoreRole::Client);

    uint32_t events = 0, bytesReceived = 0, bytesSent = 0;
    NetAddress peer;
    SocketHandle socket = 0;
    MemoryBuffer* recvMemory = nullptr;
    char names[200];
    ReceiveBudget budget;
    uint64_t codecGeneration = CodecGeneration.load();
    std::shared_ptr<const FrameCodec> codec = CurrentCodec();
    LogEntries batch(Queue);
    LogQueue::Loan loan(Queue, batch);  // the batch is built where the queue keeps it
    SocketIpList connected(256, 256);
    bool acceptsShort = false;  // the last accept failed for want of descriptors or memory
    for (;;) {
        const uint32_t rc = Sockets.ProcessEvents(events, peer, socket, recvMemory, bytesReceived, bytesSent);
        if (ShuttingDown.load())
            return;  // the front end is ending and has closed the engine: nothing more to say
        if (!server && LogConnectNotes(batch))  // the steps of a connect to a name come before its event
            loan.Append();
        if (tls && LogTlsNotes(batch, server))  // a handshake's summary before its connection's event
            loan.Append();
        if (rc == ERROR_TIMEOUT)
            continue;
        // The engine pauses accepting while it is short and tries again now and then; only
        // the first failure of a run is worth a report.
        const bool acceptShort = server && (events & FD_ACCEPT) && IsResourceShortage(rc);
        if (events & FD_ACCEPT) {
            const bool again = acceptShort && acceptsShort;
            acceptsShort = acceptShort;
            if (again)
                continue;
        }
        if (events & FD_READ)
            ReceivedBytes.fetch_add(bytesReceived);
        TellTraffic(events, rc, socket, peer, recvMemory, bytesReceived);  // before the framing takes the bytes
        if (server && (events & FD_ACCEPT) && rc == 0)
            HandledAccepts.fetch_add(1);
        if (events != 0) {
            TcpSocket::FormatEvents(events, names);
            EventPrefixText prefix;
            FormatEventPrefix(prefix, server, socket, peer);
            // One batch per event, its line and those of the read, appended under one lock.
            if (socket != 0)
                batch.About(socket, peer);
            batch.Event(names, rc, (events & (FD_READ | FD_WRITE)) != 0, (events & FD_READ) ? bytesReceived : bytesSent);
            batch.Literal(prefix).Literal(names);
            if (events & FD_READ)
                batch.Literal(" ").Unsigned(bytesReceived).Literal(" Bytes received.");
            if (events & FD_WRITE)
                batch.Literal(" ").Unsigned(bytesSent).Literal(" Bytes sent");
            batch.End();
            if ((events & FD_READ) && recvMemory != nullptr) {
                // Taken per block when it changed: a change counts from the next one.
                if (const uint64_t generation = CodecGeneration.load(); generation != codecGeneration) {
                    codec = CurrentCodec();
                    codecGeneration = generation;
                }
                const uint32_t messages =
                    codec->Decode(*recvMemory, batch, budget.SearchedForLineFeed(socket), CurrentHexView());
                Counters.Received(socket, bytesReceived, messages);
                // A send may have dropped connections this loop never heard of.
                if (budget.WouldExceed(socket, recvMemory->Length()) && Sockets.GetConnectedSockets(connected) == 0)
                    budget.Retain(connected);
                budget.Settle(socket, *recvMemory, batch, codec->LeavesNoDelimiter());
            }
            loan.Append();
            batch.AboutNoConnection();
        }
        if (!server && (events & FD_CONNECT) && rc == 0)
            Connected = true;
        if ((events & (FD_ACCEPT | FD_CLOSE)) || (rc != 0 && socket != 0))
            budget.Forget(socket);  // a new connection, or one that has ended
        if ((events & (FD_ACCEPT | FD_CONNECT)) && rc == 0 && !(events & FD_CLOSE))
            Counters.Opened(socket);
        else if ((events & FD_CLOSE) || (rc != 0 && socket != 0))
            Counters.Closed(socket);
        if ((events & (FD_ACCEPT | FD_CONNECT | FD_CLOSE)) || rc != 0)
            ConnectionsChanged.store(true);
        if (rc == 0)
            continue;
        if (rc == WSAENOTCONN)
            break;  // no socket left
        if (socket != 0)
            batch.About(socket, peer);
        batch.Print("ProcessEvent Error %s", FormatError(rc).c_str());
        loan.Append();
        batch.AboutNoConnection();
        // A server outlives what happens to one client: the engine has already dropped or
        // closed the connection the report names.
        const bool oneClient = server && socket != 0 && !(events & FD_ACCEPT);
        if (!oneClient && !acceptShort && !EndsItsConnectionOrdinarily(rc))
            break;
    }
    CloseSockets();
    tellRole(CoreRole::None);
    Print(server ? "Stop Listening.\r\n" : "Connection abandoned.\r\n");
}
