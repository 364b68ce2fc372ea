#pragma once
// ConsoleFrontEnd: the program on a terminal, without a window. The log goes to standard
// output as it is printed (LF line ends); each line of standard input is a text to send,
// as typed into "Text" and sent with "Send", or a command (see ConsoleInput.h); warnings
// go to standard error. The program ends when the user asks (/quit, /close, SIGINT,
// SIGTERM), when its reader closes standard output, or when its worker ends by itself.
// Standard input is read from the start and its commands act when they are read; texts
// wait, in order, for the first connection, so that a script's text is not refused for
// coming before its peer. Reading pauses while a text waits for a send still going out to
// its recipient (a slow peer), while many texts wait for the first connection, and while
// the log is full, so that no line is dropped and memory stays bounded. With --send-hex
// every text line is hex digits, as "/hex" lines are; "/repeat" sends the last text again
// (SendRepeat.h) and waits, like a text, for the lines before it.
// With --log-file every entry also goes to that file, with timestamps; a file that cannot
// be opened ends the program with Failure before it listens or connects. With --format
// jsonl each entry is one JSON object (JsonEntry.h) on a line of its own, on standard
// output and in the file alike.
//
// Owner and threads: the thread of the application object, whose event loop runs the
// front end; the loop's exit status is the program's.

#include "core/CommandLine.h"
#include "core/LogWriter.h"
#include "core/NetworkCore.h"
#include "core/Recording.h"
#include "core/RecordingReader.h"
#include "console/ConsoleInput.h"
#include "console/ReplayRun.h"
#include "console/EndSignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ConsoleOptions {
    CoreOptions Core;
    int Input = 0;   // the descriptors of standard input, output and error
    int Output = 1;
    int Errors = 2;
};

class ConsoleFrontEnd {
public:
    static constexpr int Success = 0;
    static constexpr int Failure = 1;  // Listen failed, the connection never came about, no log file

    explicit ConsoleFrontEnd(ConsoleOptions options = {});
    ~ConsoleFrontEnd();
    ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
    ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

    // Prints the start-up line, then listens or connects as the command line asks, or as
    // replay, the recording read for --replay, says (ReplayRun.h); standard input is not
    // read then.
    void Start(const StartRequest& request, std::optional<RecordedSession> replay = std::nullopt);

private:
    // What the core tells the terminal.
    CoreNotifications Notifications();
    // Starts reading standard input.
    void OpenInput();
    // Reads what standard input has, once it is readable.
    void ReadInput();
    // Handles what was read so far, then reads on or pauses.
    void ContinueInput();
    // Handles the lines read so far; false while one of them has to wait.
    bool HandleInput();
    void TakeLine(const ConsoleLineSplitter::Piece& piece);
    // Whether a connection has come since the start; texts are held until then.
    bool FirstConnectionCame();
    // Reads no more input; the lines read are still handled.
    void EndInput();
    void HandleLine(std::string_view line);
    // A text read, not yet sent, or a repeat of the last one.
    struct HeldLine {
        std::string Text;
        SendForm Form = SendForm::Text;
        std::optional<RepeatRequest> Again;
    };
    // Sends a text unless a send to its recipient is still pending; false then.
    bool SendLine(const HeldLine& line);
    void StartRepeat(const RepeatRequest& again);
    // The recipient a text goes to now: none when nobody is connected or the chosen
    // client has gone (said on standard error).
    std::optional<Recipient> CurrentRecipient();
    void RefreshConnections();
    // /stats: a log line for each connection with its counts.
    void PrintStats();
    // --stats-every: one line on standard error with the totals and their rates.
    void PrintStatsSummary();
    // One line on standard error, escaped like the log on a terminal.
    void Complain(const std::string& text);
    // Runs the close steps, writes what is left of the log and leaves the loop with status.
    void End(int status);
    // End, once the event loop runs.
    void EndSoon(int status);

    const ConsoleOptions Options;
    bool Ending = false;
    bool UserClosed = false;            // /close asked for the end of every connection
    bool HaveConnections = false;       // the core's snapshot lists someone
    Recipient Chosen;                   // by /to; Socket 0: all clients
    ConsoleLineSplitter InputLines;
    std::deque<HeldLine> HeldTexts;     // read, not yet sent: before the first connection or behind a pending send
    size_t HeldBytes = 0;
    bool Reached = false;               // the first connection has come; texts may go
    SendForm LineForm = SendForm::Text;  // of a line that is no command
    std::optional<HeldLine> LastSent;   // what /repeat sends
    bool InputEnded = false;
    bool OutputFailed = false;          // a failed write to standard output has been told
    // Before the core: they watch its worker, which ends first.
    std::unique_ptr<Recording> Recorder;  // --record
    std::unique_ptr<ReplayRun> Replayer;  // --replay
    NetworkCore Network;
    std::unique_ptr<LogWriter> Writer;
    std::unique_ptr<QSocketNotifier> InputNotifier;
    QTimer InputResume;                 // reading resumes once the log has room again
    QTimer FirstConnectionWatch;        // until the first connection
    QTimer StatsTimer;                  // --stats-every
    struct {
        TrafficTotals Totals;
        std::chrono::steady_clock::time_point Time;
    } LastSummary;                      // the rates are since then
    EndSignals Signals;
};
