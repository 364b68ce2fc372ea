#include "console/ConsoleFrontEnd.h"

#include "console/ConsoleInput.h"
#include "core/LogFile.h"
#include "core/LogQueue.h"
#include "core/SendRepeat.h"
#include "core/ReceiveFraming.h"
#include "core/StatsText.h"
#include "core/TerminalText.h"
#include "core/TextHelpers.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int InputResumeMs = 5;
constexpr int FirstConnectionPollMs = 10;
// Reading pauses while more than this waits for the first connection.
constexpr size_t HeldTextLimit = size_t(1) << 20;

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(ConsoleOptions options)
    : Options(std::move(options)),
      InputLines(MaxMessageBytes),  // a line the network side could not take whole is refused
      Network(Options.Core, Notifications()),
      Signals([this](int) { End(Success); })
{
    // A JSON entry is pure ASCII without a control character: nothing to escape.
    const bool terminal = isatty(Options.Output) == 1 && Options.Core.Format == LogFormat::Text;
    Writer = std::make_unique<LogWriter>(
        Network.Log(), Options.Output,
        [terminal](std::string_view taken, std::string& bytes) {
            if (!terminal) {
                AppendWithLineFeeds(bytes, taken);
                return;
            }
            std::string text;
            AppendWithLineFeeds(text, taken);
            bytes += EscapeForTerminal(text);
        },
        [this](int error) {
            // The close steps tell a failure of their own drain.
            if (std::exchange(OutputFailed, true) || Ending)
                return;
            if (error != EPIPE)
                Complain(std::string("standard output: ") + std::strerror(error));
            End(error == EPIPE ? Success : Failure);
        });

    InputResume.setSingleShot(true);
    QObject::connect(&InputResume, &QTimer::timeout, [this] { ContinueInput(); });
    QObject::connect(&StatsTimer, &QTimer::timeout, [this] { PrintStatsSummary(); });
    QObject::connect(&FirstConnectionWatch, &QTimer::timeout, [this] {
        if (!FirstConnectionCame())
            return;
        FirstConnectionWatch.stop();
        ContinueInput();  // the texts held until now
    });
}

void ConsoleFrontEnd::OpenInput()
{
    if (fcntl(Options.Input, F_GETFL) == -1)
        return;  // no standard input at all
    InputNotifier = std::make_unique<QSocketNotifier>(Options.Input, QSocketNotifier::Read);
    QObject::connect(InputNotifier.get(), &QSocketNotifier::activated, [this] { ReadInput(); });
}

ConsoleFrontEnd::~ConsoleFrontEnd()
{
    Network.BeginShutdown();
    Network.JoinWorker();
    Writer->Finish();  // done by End, or bounded
}

CoreNotifications ConsoleFrontEnd::Notifications()
{
    CoreNotifications notifications;
    notifications.Warning = [this](const std::string& text) { Complain(text); };
    notifications.RoleChanged = [this](CoreRole role) {
        if (role != CoreRole::None)
            return;
        if (Replayer) {
            Replayer->WorkerEnded();  // the replay's summary says how it ended
            return;
        }
        // The worker has ended by itself; its last lines follow this call. A client that was
        // connected has done its job; a server that ends unasked has failed.
        const bool reached = UserClosed || Network.HasBeenConnected();
        EndSoon(reached ? Success : Failure);
    };
    notifications.ConnectionsClosed = [this] { HaveConnections = false; };
    return notifications;
}

void ConsoleFrontEnd::Start(const StartRequest& request, std::optional<RecordedSession> replay)
{
    // Before the first line, so that the file holds all that standard output does.
    if (request.LogFile) {
        if (const uint32_t error = Network.StartLogFile(*request.LogFile); error != 0) {
            Complain(LogFile::OpenFailureText(*request.LogFile, error));
            EndSoon(Failure);
            return;
        }
    }
    if (request.Record) {
        Recorder = std::make_unique<Recording>([this](const std::string& line) { Network.Print("%s", line.c_str()); });
        if (const int error = Recorder->Open(*request.Record); error != 0) {
            Complain(Recording::OpenFailureText(*request.Record, error));
            EndSoon(Failure);
            return;
        }
        Network.WatchTraffic(Recorder.get());
    }
    Network.ReadLocalAddresses();
    Network.PrintStartupLine();
    if (request.Mode)
        Network.SetMode(*request.Mode);
    if (request.Frame)
        Network.SetFraming(*request.Frame);
    Network.SetHexView(request.HexView);
    LineForm = request.SendHex ? SendForm::Hex : SendForm::Text;
    Network.SetTls(request.Tls);
    if (replay) {
        ReplaySettings settings;
        settings.Speed = request.ReplaySpeed;
        settings.Timeout = std::chrono::seconds(request.ReplayTimeoutSeconds);
        settings.Server = request.Connect;
        settings.Port = request.Port;
        settings.Bind = request.Bind;
        Replayer = std::make_unique<ReplayRun>(Network, std::move(*replay), std::move(settings),
                                               [this](int status) { EndSoon(status); });
        Replayer->Start();
        return;
    }
    const int32_t port = request.Port.value_or(Network.Mode() == DemoMode::Telnet ? TelnetPort : DefaultPort);
    if (request.Connect)
        Network.Connect(*request.Connect, port);
    else if (request.Bind)
        Network.Listen(*request.Bind, FormatAddress(*request.Bind), port);
    else
        Network.Listen(NetAddress{}, Network.AnyAddressText(), port);
    if (!Network.IsWorkerRunning()) {
        EndSoon(Failure);  // after its log line
        return;
    }
    FirstConnectionWatch.start(FirstConnectionPollMs);
    if (request.StatsEverySeconds) {
        LastSummary = {Network.Traffic(), std::chrono::steady_clock::now()};
        StatsTimer.start(std::chrono::seconds(*request.StatsEverySeconds));
    }
    OpenInput();  // commands act at once, while a connect is still pending too
}

void ConsoleFrontEnd::ReadInput()
{
    if (!InputNotifier || !InputNotifier->isEnabled() || InputEnded || Ending)
        return;
    // The owner's thread never waits for the log: while a fast input has filled it, reading
    // pauses, so that memory stays bounded whatever arrives on standard input.
    if (Network.Log().LargestEveryEntryPending() > LogQueue::PendingLimit) {
        ContinueInput();
        return;
    }
    char chunk[65536];
    const ssize_t n = read(Options.Input, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        // End of input sends nothing more; the program goes on. A last line without its
        // line feed still counts.
        EndInput();
        TakeLine(InputLines.Finish());
    } else {
        InputLines.Append(std::string_view(chunk, size_t(n)));
    }
    ContinueInput();
}

void ConsoleFrontEnd::ContinueInput()
{
    if (Ending || !InputNotifier)
        return;
    const bool reading = HandleInput() && Network.Log().LargestEveryEntryPending() <= LogQueue::PendingLimit;
    if (Ending)
        return;
    if (reading) {
        InputResume.stop();
        InputNotifier->setEnabled(!InputEnded);
        return;
    }
    // Nothing tells when a send has finished or the log has room: look again soon. The
    // notifier is off meanwhile, so that a readable input does not spin the loop.
    InputNotifier->setEnabled(false);
    if (!InputResume.isActive())
        InputResume.start(InputResumeMs);
}

bool ConsoleFrontEnd::HandleInput()
{
    while (!Ending) {
        if (FirstConnectionCame()) {
            // In order, each once the one before has gone; a command read after a text
            // waits for it, so that /to and /close count from where they were typed.
            while (!HeldTexts.empty()) {
                if (!SendLine(HeldTexts.front()))
                    return false;
                HeldBytes -= HeldTexts.front().Text.size();
                HeldTexts.pop_front();
            }
        } else if (HeldBytes > HeldTextLimit) {
            return false;
        }
        const ConsoleLineSplitter::Piece piece = InputLines.Next();
        if (piece.What == ConsoleLineSplitter::Piece::Kind::None)
            return true;
        TakeLine(piece);
    }
    return false;
}

bool ConsoleFrontEnd::FirstConnectionCame()
{
    // Looked at before each line, so that a line typed once the connection's first log line
    // has come is never taken for one typed before.
    if (!Reached && Network.HasHadConnection()) {
        Reached = true;
        Network.NoteConnectionsChanged();  // the worker may not have flagged it yet
    }
    return Reached;
}

void ConsoleFrontEnd::TakeLine(const ConsoleLineSplitter::Piece& piece)
{
    if (piece.What == ConsoleLineSplitter::Piece::Kind::Line)
        HandleLine(piece.Line);
    else if (piece.What == ConsoleLineSplitter::Piece::Kind::Overlong)
        Complain("a line of more than " + std::to_string(MaxMessageBytes) +
                 " bytes is not sent; it is skipped up to its line feed");
}

void ConsoleFrontEnd::EndInput()
{
    // Kept until the end: this may run in the notifier's own signal. What was read is
    // still handled, held texts with it.
    InputEnded = true;
    if (InputNotifier)
        InputNotifier->setEnabled(false);
}

void ConsoleFrontEnd::HandleLine(std::string_view line)
{
    ConsoleLine parsed = ParseConsoleLine(line);
    switch (parsed.What) {
    case ConsoleLine::Kind::Send:
    case ConsoleLine::Kind::SendHex:
        HeldBytes += parsed.Text.size();
        HeldTexts.push_back({std::move(parsed.Text), parsed.What == ConsoleLine::Kind::SendHex ? SendForm::Hex : LineForm, {}});
        break;
    case ConsoleLine::Kind::Repeat:
        HeldTexts.push_back({{}, SendForm::Text, parsed.Again});
        break;
    case ConsoleLine::Kind::RepeatStop:
        // At once, and a repeat read before it that still waits does not start.
        std::erase_if(HeldTexts, [](const HeldLine& held) { return held.Again.has_value(); });
        if (Network.Repeat().IsRunning())
            Network.Repeat().Stop("Stop");
        else
            Complain("/repeat stop: no repeat is running");
        break;
    case ConsoleLine::Kind::ToAll:
        Chosen = {};
        break;
    case ConsoleLine::Kind::ToClient:
    case ConsoleLine::Kind::CloseClient: {
        const bool to = parsed.What == ConsoleLine::Kind::ToClient;
        RefreshConnections();
        // The connection that has the handle now, not a later one the system gives it to.
        const uint64_t identity = HaveConnections ? Network.SnapshotIdentityOf(parsed.Client) : 0;
        if (!Network.IsServer())
            Complain(to ? "/to chooses among clients; a client sends to its server"
                        : "/close ID chooses among clients; /close ends the connection to the server");
        else if (identity == 0)
            Complain("no client " + std::string(line.substr(to ? 4 : 7)) + " is connected");
        else if (to)
            Chosen = {parsed.Client, identity};
        else
            Network.CloseConnection({parsed.Client, identity});
        break;
    }
    case ConsoleLine::Kind::Close:
        UserClosed = true;
        Network.CloseSocket();
        break;
    case ConsoleLine::Kind::Stats:
        PrintStats();
        break;
    case ConsoleLine::Kind::Quit:
        End(Success);
        break;
    case ConsoleLine::Kind::Unknown:
        Complain("unknown command " + parsed.Text +
                 " (/to all, /to ID, /hex HEX, /repeat N MS, /repeat every MS, /repeat stop, /stats, /close ID, "
                 "/close, /quit; // sends "
                 "a text that begins with /)");
        break;
    }
}

void ConsoleFrontEnd::RefreshConnections()
{
    // Taken before the snapshot: a change flagged meanwhile brings one more rebuild.
    if (Network.TakeConnectionsChanged())
        HaveConnections = Network.RefreshSnapshot();
}

std::optional<Recipient> ConsoleFrontEnd::CurrentRecipient()
{
    RefreshConnections();
    if (!HaveConnections)
        return std::nullopt;
    if (!Network.IsServer())
        return Recipient{Network.Snapshot().SocketAt(0), Network.SnapshotIdentity(0)};
    if (Chosen.Socket != 0 && !Network.SnapshotLists(Chosen.Identity)) {
        char id[16];
        std::snprintf(id, sizeof id, "%X", Chosen.Socket);
        Complain(std::string("client ") + id + " is no longer connected; /to all or /to ID chooses again");
        return std::nullopt;
    }
    return Chosen;
}

bool ConsoleFrontEnd::SendLine(const HeldLine& line)
{
    if (line.Again) {
        StartRepeat(*line.Again);
        return true;
    }
    const std::optional<Recipient> recipient = CurrentRecipient();
    // The engine takes one block at a time and would drop this one: it waits instead.
    if (recipient && Network.SendPending(recipient->Socket))
        return false;
    if (recipient)
        Network.Send(*recipient, line.Text, line.Form);
    else if (!HaveConnections)
        Network.Send(std::nullopt, line.Text, line.Form);  // nobody connected: the log says so
    LastSent = line;
    return true;
}

void ConsoleFrontEnd::StartRepeat(const RepeatRequest& again)
{
    if (!LastSent) {
        Complain("/repeat sends the last text again, and none has been sent yet");
        return;
    }
    const std::optional<Recipient> recipient = CurrentRecipient();
    if (recipient)
        Network.Repeat().Start(*recipient, LastSent->Text, LastSent->Form, again);
    else if (!HaveConnections)
        Network.Print("Not connected!");
}

void ConsoleFrontEnd::PrintStats()
{
    std::vector<ConnectionStats> rows;
    if (const uint32_t rc = Network.ListConnectionStats(rows); rc != 0)
        Network.Print("Error getting connected Sockets: %s", FormatError(rc).c_str());
    else if (rows.empty())
        Network.Print("Stats: no connection is open.");
    for (const ConnectionStats& row : rows)
        Network.Print("%s", StatsLine(row).c_str());
}

void ConsoleFrontEnd::PrintStatsSummary()
{
    std::vector<ConnectionStats> rows;
    Network.ListConnectionStats(rows);  // none listed after a failure: the count says 0
    const TrafficTotals totals = Network.Traffic();
    const auto now = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(now - LastSummary.Time).count();
    Complain(StatsSummaryLine(rows.size(), totals, LastSummary.Totals, uint64_t(period)));
    LastSummary = {totals, now};
}

void ConsoleFrontEnd::Complain(const std::string& text)
{
    LogWriter::WriteAll(Options.Errors, EscapeForTerminal(text) + "\n");  // stderr gone: nobody to tell
}

void ConsoleFrontEnd::EndSoon(int status)
{
    QTimer::singleShot(0, [this, status] { End(status); });
}

void ConsoleFrontEnd::End(int status)
{
    if (Ending)
        return;
    Ending = true;
    FirstConnectionWatch.stop();
    StatsTimer.stop();
    EndInput();
    Network.BeginShutdown();
    Network.JoinWorker();
    if (Recorder)
        Recorder->Finish();  // a failed write is a log line, before the log's own end
    // A stalled reader gets the drain limit at most, and a second end signal ends the
    // waits at once; what was not written is said, and the status says the log is short.
    const auto deadline = std::chrono::steady_clock::now() + LogWriter::DrainLimit;
    const int secondSignal = Signals.PendingDescriptor();
    // The file first, so that the log line of its end still reaches standard output.
    for (const std::string& text : Network.FinishLogFile(deadline, secondSignal)) {
        Complain(text);
        status = Failure;
    }
    const LogWriterEnd output = Writer->Finish(deadline, secondSignal);
    if (output.Error != 0 && output.Error != EPIPE && !OutputFailed) {
        Complain(std::string("standard output: ") + std::strerror(output.Error));
        status = Failure;
    }
    if (output.UnwrittenLines > 0) {
        Complain("standard output: " + LogWriter::UnwrittenText(output.UnwrittenLines));
        status = Failure;
    }
    QCoreApplication::exit(status);
}
