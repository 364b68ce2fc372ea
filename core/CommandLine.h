#pragma once
// The program's command line, the same for every front end: what to set up at start, or
// that the program ends at once (help, version, a bad option) with the text to print.
// Stateless; call it before any window exists.

#include "core/DemoMode.h"
#include "core/Framing.h"
#include "core/LogSink.h"
#include "core/TlsRequest.h"
#include "engine/NetAddress.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the options ask for; each unset one leaves the program's default as it is.
struct StartRequest {
    std::optional<DemoMode> Mode;
    // --frame: a framing of the user's own. One that cuts as a preset sets Mode to it, and
    // is set here too only when its largest message is not the default.
    std::optional<Framing> Frame;
    std::optional<int32_t> Port;
    std::optional<NetAddress> Bind;     // an address of this host, of either family
    bool Listen = false;
    std::optional<std::string> Connect;  // the server: an address or a host name, as given
    AddressFamilies Families = AddressFamilies::Both;  // -4 or -6
    bool HexView = false;               // the hex view on from the start
    bool SendHex = false;               // texts to send are hex digits
    std::optional<std::string> LogFile; // every log line also appended to this file, its bytes as given
    TlsRequest Tls;                     // --tls and the options beside it; file names' bytes as given
    std::optional<int32_t> StatsEverySeconds;  // a summary of the connections on stderr this often
    std::optional<std::string> Record;  // the whole exchange as JSON lines into this file, its bytes as given
    std::optional<std::string> Replay;  // plays this recording's part (terminal front end), its bytes as given
    double ReplaySpeed = 1;             // the recorded gaps divided by it; 0: none
    int32_t ReplayTimeoutSeconds = 10;  // how long a replay waits for bytes that do not come
    LogFormat Format = LogFormat::Text;  // --format: jsonl needs --no-window
};

struct CommandLine {
    StartRequest Request;
    // The terminal front end instead of the window.
    bool NoWindow = false;
    // Qt's -platform, as given; the window's start needs to know whether it wants a display.
    std::optional<std::string> Platform;
    // Set: the program ends now with this status after printing Output (stdout) and
    // Error (stderr, one line for a bad option or value). Both are safe for a terminal.
    std::optional<int> ExitStatus;
    std::string Output;
    std::string Error;
};

// arguments: the program's, its name first, each as QString::fromLatin1 of its bytes, so
// that a file name that is not UTF-8 comes back byte for byte. isLocalAddress tells
// whether an address belongs to this host, for --bind.
CommandLine ParseCommandLine(const QStringList& arguments,
                             const std::function<bool(const NetAddress&)>& isLocalAddress);

// "name: message" and LF, name the last part of programPath: one line whatever either
// holds, escaped for a terminal. Every line the program writes about how it was started.
std::string ProgramMessageLine(std::string_view programPath, std::string_view message);
