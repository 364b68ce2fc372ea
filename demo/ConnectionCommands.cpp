// The connection commands (Listen, Connect, Close Socket), the shared CloseSockets, and
// the worker loop that turns every network event into log lines.
#include "demo/DemoDialog.h"

#include "core/ReceiveBudget.h"
#include "core/ReceiveFraming.h"
#include "core/TextHelpers.h"

#include <QMessageBox>
#include <QThread>

#include <arpa/inet.h>

#include <cstdio>

namespace {

bool Tolerated(uint32_t code)
{
    return code == WSAECONNABORTED || code == WSAECONNRESET || code == WSAESHUTDOWN || code == WSAECONNREFUSED;
}

}  // namespace

bool DemoDialog::BeginConnectionCommand()
{
    ExchangeData(true);  // a text that is not a number keeps the old value, as the box said
    if (PortNumber < 0 || PortNumber > 65535) {
        QMessageBox::warning(this, WindowTitle, QStringLiteral("Please enter a port number from 0 to 65535."));
        return false;
    }
    if (Engine.GetSocketCount() != 0) {
        Print("Socket already in use!");
        return false;
    }
    JoinEndingWorker();
    return true;
}

void DemoDialog::OnListen()
{
    if (!BeginConnectionCommand())
        return;

    // Item 0 always means any address: "All local IP's", or the only address there is.
    uint32_t bindIp = 0;
    const int selected = BindList.currentIndex();
    if (selected > 0 && uint32_t(selected - 1) < LocalIPs.Count())
        bindIp = LocalIPs.IpAt(uint32_t(selected - 1));
    const std::string itemText = BindList.currentText().toStdString();

    const uint32_t rc = Engine.Listen(bindIp, uint16_t(PortNumber), TcpSocket::InfiniteWait, ServerIdleSeconds);
    if (rc != 0) {
        Print("Listen Error %s", FormatError(rc).c_str());
        CloseSockets();
        return;
    }
    Print("Listening (%s) on Port %d.... (waiting for FD_ACCEPT).", itemText.c_str(), PortNumber);
    Print("Maximum idle time per client: %d seconds", ServerIdleSeconds);
    StartWorker();
}

void DemoDialog::OnConnect()
{
    if (!BeginConnectionCommand())
        return;

    const uint32_t serverIp = htonl(ServerAddressControl.Address());
    const uint32_t rc = Engine.ConnectTo(serverIp, uint16_t(PortNumber), TcpSocket::InfiniteWait, 0);
    if (rc != 0) {
        Print("Connect Error %s", FormatError(rc).c_str());
        CloseSockets();
        return;
    }
    Print("Connecting to Server (%s) on Port %d.... (waiting for FD_CONNECT)", FormatIp(serverIp).c_str(), PortNumber);
    StartWorker();
}

void DemoDialog::JoinEndingWorker()
{
    // The previous worker may still be ending; it must not wait for a flush meanwhile.
    Log.AllowWaiting(false);
    WorkerHandle.Join();
    Log.AllowWaiting(true);
}

void DemoDialog::StartWorker()
{
    if (WorkerHandle.Start([this] { WorkerThread(); }))
        return;
    Print("Error: the worker thread could not be started.");
    CloseSockets();
}

void DemoDialog::OnCloseSocket()
{
    if (Engine.GetSocketCount() == 0)
        Print("No Socket open!");
    else
        CloseSockets();
}

void DemoDialog::CloseSockets()
{
    if (Engine.GetSocketCount() == 0)
        return;
    Engine.Close();
    Print("Socket(s) closed.");
    RunOnUiThread([this] { RecipientList.clear(); });
}

void DemoDialog::RunOnUiThread(const std::function<void()>& call)
{
    if (QThread::currentThread() == thread())
        call();
    else
        WorkerHandle.CallOnUiThread(call);
}

void DemoDialog::WorkerThread()
{
    const bool server = (Engine.GetState() & StateServer) != 0;
    const QString title = QString::fromLatin1(WindowTitle);
    RunOnUiThread([&] { setWindowTitle(title + (server ? " - Server" : " - Client")); });

    uint32_t events = 0, peerIp = 0, bytesReceived = 0, bytesSent = 0;
    SocketHandle socket = 0;
    MemoryBuffer* recvMemory = nullptr;
    char names[200];
    ReceiveBudget budget;
    SocketIpList connected(256, 256);
    bool acceptsShort = false;  // the last accept failed for want of descriptors or memory
    for (;;) {
        const uint32_t rc = Engine.ProcessEvents(events, peerIp, socket, recvMemory, bytesReceived, bytesSent);
        if (ShuttingDown.load())
            return;  // the window is closing and has closed the engine: nothing more to say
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
        if (events != 0) {
            TcpSocket::FormatEvents(events, names);
            char prefix[64];
            if (server)
                std::snprintf(prefix, sizeof prefix, "Client %X (%s) --> ", socket, FormatIp(peerIp).c_str());
            else
                std::snprintf(prefix, sizeof prefix, "Server (%s) --> ", FormatIp(peerIp).c_str());
            // Appended piece by piece: `" " + std::to_string(n)` draws a false -Wrestrict
            // from GCC 12 at -O3.
            std::string line = std::string(prefix) + names;
            if (events & FD_READ)
                line.append(" ").append(std::to_string(bytesReceived)).append(" Bytes received.");
            if (events & FD_WRITE)
                line.append(" ").append(std::to_string(bytesSent)).append(" Bytes sent");
            Print("%s", line.c_str());
            if ((events & FD_READ) && recvMemory != nullptr) {
                const int32_t mode = DemoMode.load();  // read per block: a change counts from the next one
                switch (mode) {
                case 0:
                    ReceiveNormal(*recvMemory, Log);
                    break;
                case 1:
                    ReceivePrefixed(*recvMemory, Log);
                    break;
                case 2:
                    ReceiveTelnet(*recvMemory, Log, MaxMessageBytes, budget.SearchedForLineFeed(socket));
                    break;
                default:
                    break;
                }
                // A send may have dropped connections this loop never heard of.
                if (budget.WouldExceed(socket, recvMemory->Length()) && Engine.GetConnectedSockets(connected) == 0)
                    budget.Retain(connected);
                budget.Settle(socket, *recvMemory, Log, mode == 2);
            }
        }
        if ((events & (FD_ACCEPT | FD_CLOSE)) || (rc != 0 && socket != 0))
            budget.Forget(socket);  // a new connection, or one that has ended
        if ((events & (FD_ACCEPT | FD_CONNECT | FD_CLOSE)) || rc != 0)
            ConnectionsChanged.store(1);
        if (rc == 0)
            continue;
        if (rc == WSAENOTCONN)
            break;  // no socket left
        Print("ProcessEvent Error %s", FormatError(rc).c_str());
        // A server outlives what happens to one client: the engine has already dropped or
        // closed the connection the report names.
        const bool oneClient = server && socket != 0 && !(events & FD_ACCEPT);
        if (!oneClient && !acceptShort && !Tolerated(rc))
            break;
    }
    CloseSockets();
    RunOnUiThread([&] { setWindowTitle(title); });
    Print(server ? "Stop Listening.\r\n" : "Connection abandoned.\r\n");
}
