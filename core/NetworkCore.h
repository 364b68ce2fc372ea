#pragma once
// NetworkCore: everything the program does with the network, without a window. It owns
// the socket engine, the worker thread and its loop (every network event becomes log
// lines), the log queue, the snapshot of connected sockets and the Send command. A front
// end reads its own controls or input and calls the commands; what the core has to tell
// it beyond the log arrives through the notifications it gave at construction.
//
// Owner and threads: the thread that constructs the core is its owner's and must run a
// Qt event loop; every command and query below is for that thread unless it says "any
// thread". The worker thread runs the loop, prints to the log and makes the
// notifications; they are always carried out on the owner's thread, and the worker waits
// for each. The owner destroys the core only after JoinWorker (the destructor joins too),
// and keeps what the notifications use alive until then.

#include "core/ConnectionCounters.h"
#include "core/DemoMode.h"
#include "core/FrameCodec.h"
#include "core/Framing.h"
#include "core/HexDump.h"
#include "core/LogFile.h"
#include "core/LogQueue.h"
#include "core/TlsRequest.h"
#include "core/TrafficObserver.h"
#include "core/Worker.h"
#include "engine/SocketIpList.h"
#include "engine/TcpSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Choices made once, at construction. The defaults are the program's; tests change them.
struct CoreOptions {
    // Replaces the engine's GetLocalAddresses when set (fixed addresses or a failure).
    std::function<uint32_t(std::vector<NetAddress>&)> LocalAddressSource;
    // The families the program keeps to (-4, -6): what a name connects to, what the any
    // address listens on and which of this host's addresses are offered.
    AddressFamilies Families = AddressFamilies::Both;
    // The idle limit a server gives each client.
    int32_t ServerIdleSeconds = 300;
    // Asked before each worker start when set: true makes that start fail as if the
    // system had no thread to give.
    std::function<bool()> WorkerStartFails;
    // What every log entry becomes: a line of text, or a JSON object (JsonEntry.h).
    LogFormat Format = LogFormat::Text;
};

// Whom a Send reaches: one connection, by its handle and the identity the snapshot listed
// with it, so that a later connection under the same handle gets nothing; or, with
// Socket 0 in server role, all clients.
struct Recipient {
    uint32_t Socket = 0;
    uint64_t Identity = 0;  // 0: whichever connection has the handle
};

// How Send reads its text: as typed, its \n and \r escapes replaced, or as hex digits; or
// as bytes already framed, sent as they are (a replay sends what was recorded).
enum class SendForm { Text, Hex, Framed };

class SendRepeat;

// What a running worker plays, for a front end's title.
enum class CoreRole { None, Server, Client };

// Calls into the front end, each on the owner's thread. Any may be left empty.
struct CoreNotifications {
    // A warning the user must see before going on (a message box in the window).
    std::function<void(const std::string& text)> Warning;
    // A worker has started as server or client, or has ended (None).
    std::function<void(CoreRole role)> RoleChanged;
    // Every connection has been closed: no recipient is left.
    std::function<void()> ConnectionsClosed;
    // Logging to the file ended by itself, after a failed write (its errno value); the log
    // has said so. It must not start or stop a log file.
    std::function<void(int error)> LogFileEnded;
    // A repeat has ended (done, stopped or refused on its way); its total line is logged.
    std::function<void()> RepeatEnded;
};

class NetworkCore {
public:
    NetworkCore(CoreOptions options, CoreNotifications notifications);
    ~NetworkCore();
    NetworkCore(const NetworkCore&) = delete;
    NetworkCore& operator=(const NetworkCore&) = delete;

    // One log entry, printf-style. Any thread.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The log's queue, for the front end's consumer. Printing on it is for any thread.
    LogQueue& Log() { return Queue; }

    // Reads this host's addresses from its interfaces (those of the families kept to); a
    // failure, or none at all (10050), is logged and its code returned. A read again that
    // fails as the last one did is not logged again: the log has said so already.
    uint32_t ReadLocalAddresses();
    const std::vector<NetAddress>& LocalAddresses() const { return LocalIPs; }
    // Logs the start-up line with the addresses read.
    void PrintStartupLine();
    // How a Listen on any address names it: "All local IP's" when there are several, else
    // the only address read (empty without one).
    std::string AnyAddressText() const;

    // Server: Listen on bind, shown as bindText in the log. None or an any address means
    // every address of the families kept to (one dual-stack socket for both).
    void Listen(const NetAddress& bind, const std::string& bindText, int32_t port);
    void Listen(uint32_t bindIp, const std::string& bindText, int32_t port);  // network order; 0 for all
    // Client: Connect to the server a text names (engine/HostName.h): an IPv4 or IPv6
    // address, or a host name, which the engine looks up and connects to as Happy Eyeballs
    // does, every step logged. A text that names nothing is refused with a warning. True
    // when the engine took the connect and its worker runs.
    bool Connect(const std::string& server, int32_t port);
    bool Connect(uint32_t serverIp, int32_t port);  // network order
    // Close Socket: closes everything, or logs that nothing is open.
    void CloseSocket();
    // Send: text, its escapes replaced, to recipient ("All Clients" in server role: each
    // connection of the last snapshot, in its order). As SendForm::Hex the text's hex
    // digits are the bytes, sent as they are; a bad hex text is refused with one line
    // naming the column of its first bad digit, and nothing is sent.
    void Send(const Recipient& recipient, const std::string& text, SendForm form = SendForm::Text);
    // The same for a handle (0: "All Clients"), meaning the connection the last snapshot
    // lists under it; none: nobody is listed to send to.
    void Send(std::optional<uint32_t> recipient, const std::string& text, SendForm form = SendForm::Text);
    // Whether Send would take text: false after the log line that says why not.
    bool CheckSendText(const std::string& text, SendForm form);
    // The bytes of text the engine has taken from Send since the core began (framing
    // not counted).
    uint64_t SendBytesTaken() const { return PayloadBytesSent; }
    // Send again and again (SendRepeat.h); owner's thread.
    SendRepeat& Repeat() { return *Repeater; }
    // Closes one connection, as the idle limit would (TcpSocket::CloseConnection), after a
    // line that names it; its close is logged as it comes. One that is not open gets a
    // "Close Error" line.
    void CloseConnection(const Recipient& recipient);
    // Every open connection with its counts, in the engine's order; 0 or the engine's
    // error. It holds the worker up for a moment, so a view takes it a few times a second.
    uint32_t ListConnectionStats(std::vector<ConnectionStats>& list);
    // The bytes of every connection together since the core began. Any thread.
    TrafficTotals Traffic() const { return Counters.Totals(); }
    // Whether a Send to recipient (0: all clients) would now meet a block still going out
    // to it, or to any client, and be refused for it ("WSA_IO_PENDING").
    bool SendPending(uint32_t recipient);

    // TLS for the next Listen and Connect: when enabled, a server serves each client over
    // TLS and a client speaks it to its server; every handshake's summary and every TLS
    // failure is logged.
    void SetTls(TlsRequest request) { Tls = std::move(request); }
    const TlsRequest& TlsChoice() const { return Tls; }

    // A new demo mode; closes every connection and a running server.
    void SetMode(DemoMode mode);
    // The demo mode the framing is a preset of, or Custom. Any thread.
    DemoMode Mode() const { return CurrentMode.load(); }
    // A framing of the user's own, or a preset's (Framing.h): from now on received bytes
    // are cut and logged by it and Send frames by it. Closes every connection and a
    // running server, as SetMode does (a mode is the framing of its preset).
    void SetFraming(const Framing& framing);
    Framing CurrentFraming() const;

    // The hex view: while on, every received block and every block Send gives the engine
    // is followed in the log by a dump of its bytes. Off at start. Any thread; the worker
    // reads it per block, so a change counts from the next one.
    void SetHexView(bool on) { HexViewOn.store(on); }
    bool IsHexViewOn() const { return HexViewOn.load(); }
    HexView CurrentHexView() const { return HexViewOn.load() ? HexView::On : HexView::Off; }

    // The log file: from now on every entry is also appended to path, each line with its
    // timestamp in the Text format, as it is in Jsonl (see LogFile.h); a file logged to before is stopped first. 0 or the errno
    // value of the failed open. A failed write later logs one line, ends the logging and
    // tells LogFileEnded.
    uint32_t StartLogFile(const std::string& path) { return File.Start(path); }
    // Writes what is pending to the file, then closes it; a file that is no regular one
    // on a thread of its own, so that this returns at once. A write that fails meanwhile,
    // or a drain abandoned after LogWriter::DrainLimit, is logged in one line.
    void StopLogFile() { File.Stop(); }
    // Stops the file and waits for every drain until deadline (or until wakeDescriptor is
    // readable); the texts of what went wrong on the way, each also logged.
    std::vector<std::string> FinishLogFile(std::chrono::steady_clock::time_point deadline, int wakeDescriptor = -1);
    bool IsLoggingToFile() const { return File.IsOn(); }

    // From the next Listen or Connect on, everything the connections carry is also told to
    // observer (TrafficObserver.h), which must outlive the worker. Owner's thread, while no
    // worker runs.
    void WatchTraffic(TrafficObserver* observer) { Observers.push_back(observer); }

    // Shuts the engine down once, before the front end ends; the worker then ends quietly.
    void BeginShutdown();
    bool IsShuttingDown() const { return ShuttingDown.load(); }

    // True once after a connection came or went (or NoteConnectionsChanged), until taken.
    bool TakeConnectionsChanged() { return ConnectionsChanged.exchange(false); }
    bool ConnectionsChangePending() const { return ConnectionsChanged.load(); }
    // Asks for one more rebuild of the recipients. Any thread.
    void NoteConnectionsChanged() { ConnectionsChanged.store(true); }
    // Takes a new snapshot of the connected sockets; false when nothing is connected (the
    // snapshot is then left as it was). A failure is logged.
    bool RefreshSnapshot();
    const SocketIpList& Snapshot() const { return ConnectedSockets; }
    // The identity of the snapshot's element index (0 outside it), and the one it lists
    // under a handle (0 when it lists none).
    uint64_t SnapshotIdentity(uint32_t index) const;
    uint64_t SnapshotIdentityOf(uint32_t socket) const;
    // Whether the snapshot lists the connection of that identity.
    bool SnapshotLists(uint64_t identity) const;
    bool IsServer() const;
    // The display text of a peer: "Client %X (%s)" in server role, else "Server (%s)",
    // with the address from the last snapshot (PeerText).
    std::string FormatPeer(uint32_t socket) const;
    // The same for a peer at address.
    std::string FormatPeer(uint32_t socket, const NetAddress& address) const;
    // The address the last snapshot lists for a handle; none when it lists none.
    NetAddress SnapshotPeerOf(uint32_t socket) const;

    bool IsWorkerRunning() const { return WorkerHandle.IsRunning(); }
    // Whether the last Connect reached its server. Any thread.
    bool HasBeenConnected() const { return Connected.load(); }
    // Whether a connection has come up since the last Listen or Connect, in either role:
    // the engine's own mark, set before the connection's first log line. Any thread.
    bool HasHadConnection() const { return (Sockets.GetState() & StateConnected) != 0; }
    // Waits for the worker to end, carrying out its notifications meanwhile; the worker
    // does not wait for the log's consumer in the meantime.
    void JoinWorker() { JoinEndingWorker(); }
    // Engine facts for tests and diagnostics.
    TcpSocket& Engine() { return Sockets; }
    // What the worker has handled since the core began: the bytes of its reads (the sum
    // of the "Bytes received." counts it logged) and its accepted connections. Any thread.
    uint64_t BytesReceived() const { return ReceivedBytes.load(); }
    uint64_t AcceptsHandled() const { return HandledAccepts.load(); }

private:
    // The common start of Listen and Connect: refuses a port outside 0 to 65535 (with a
    // warning) and an engine in use, and waits for an ending worker.
    bool BeginConnectionCommand(int32_t port);
    // False when the worker could not start; the engine is closed again then.
    bool StartWorker();
    // One worker at a time: waits for one that is still ending.
    void JoinEndingWorker();
    // Closes whatever the engine holds, logs it and tells the front end. Either thread.
    void CloseSockets();
    // Carries out a notification on the owner's thread; from the worker it waits.
    void Notify(const std::function<void()>& call);
    // The worker's loop. Worker thread.
    void WorkerLoop();
    // The log lines of what a connect to a name has done; false when it did nothing new.
    // Worker thread.
    bool LogConnectNotes(LogEntries& batch);
    // The log lines of what TLS has done; false when it did nothing new. The thread that
    // drives the engine: the owner's after a Listen or Connect, then the worker's.
    bool LogTlsNotes(LogEntries& batch, bool server);
    // The same straight into the log, on the owner's thread before a worker runs.
    void PrintTlsNotes(bool server);
    // The codec now set. Any thread.
    std::shared_ptr<const FrameCodec> CurrentCodec() const;
    // Sends one text to one socket. False after an error that does not concern only that
    // connection, when all is closed, and when the framing refuses the text.
    bool SendText(const Recipient& recipient, std::string text, SendForm form);
    // Stops a repeat, when this is the owner's thread (elsewhere the repeat sees for itself).
    void StopRepeat(const char* reason);
    // Tells the observers that a run begins. Owner's thread.
    void TellTrafficBegan(bool server, std::string address, uint16_t port);
    // Tells the observers what one event report holds (memory ends with the read's bytes).
    // Worker thread.
    void TellTraffic(uint32_t events, uint32_t rc, uint32_t socket, const NetAddress& peer, const MemoryBuffer* memory,
                     uint32_t bytesReceived);
    // Logging to a file ended by itself: says so, for the front end too.
    void LogFileEnded(const LogFile::Ending& ending);

    const CoreOptions Options;
    const CoreNotifications Notifications;
    const std::thread::id Owner = std::this_thread::get_id();
    TcpSocket Sockets;
    std::atomic<bool> ShuttingDown{false};
    std::atomic<bool> ConnectionsChanged{false};
    std::atomic<bool> Connected{false};
    std::atomic<DemoMode> CurrentMode{DemoMode::Normal};
    // The framing's codec: set on the owner's thread, taken by the worker when the
    // generation says it changed, so that a block costs one atomic load.
    mutable std::mutex CodecLock;
    std::shared_ptr<const FrameCodec> Codec = std::make_shared<const FrameCodec>();
    std::atomic<uint64_t> CodecGeneration{0};
    std::atomic<bool> HexViewOn{false};
    std::atomic<uint64_t> ReceivedBytes{0};
    std::atomic<uint64_t> HandledAccepts{0};
    uint64_t PayloadBytesSent = 0;  // owner's thread
    ConnectionCounters Counters;
    LogQueue Queue;
    LogFile File;                             // after the queue: it reads the queue to its end
    std::vector<NetAddress> LocalIPs;
    uint32_t LoggedLocalAddressError = 0;  // the failure of the last read, once logged; 0 after a success
    SocketIpList ConnectedSockets{256, 256};  // the last snapshot; owner's thread
    std::vector<uint64_t> ConnectedIdentities;  // beside it: element i is socket i's identity
    std::vector<NetAddress> ConnectedPeers;     // and its peer
    std::string ServerName;  // the name the last Connect looks up; set before its worker starts
    TlsRequest Tls;          // owner's thread; the worker reads what it was at its start
    std::vector<TrafficObserver*> Observers;  // set while no worker runs
    std::unique_ptr<SendRepeat> Repeater;
    Worker WorkerHandle;                      // last: it ends before anything it uses
};
