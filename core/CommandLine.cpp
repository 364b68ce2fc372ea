/*
 * Turns the program's arguments into a CommandLine: an exit status with a text to print, or a
 * StartRequest that has passed the checks. ParseCommandLine has Qt split the arguments, answers
 * help and version, then checks one group of options after another and returns the first problem
 * through Failure. The order counts, since later checks read what earlier ones stored: the address
 * families before the addresses, the role before the TLS options, the replay before the need for a
 * window. Parsers of single values return nullopt for bad text, while ParseRecordOptions and
 * ParseTlsOptions return it when all is well.
 */
#include "core/CommandLine.h"

#include "core/AddressTexts.h"
#include "core/ProgramTitle.h"
#include "core/TerminalText.h"
#include "engine/HostName.h"

#include <QCommandLineParser>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// Differs from 0, the status of help and version, and from 1, with which a replay reports a
// difference.
constexpr int BadUsage = 2;
// A day: longer than any handshake, and far from the limit's 32-bit milliseconds.
constexpr int32_t MaxTlsTimeoutSeconds = 86400;
constexpr int32_t MaxStatsSeconds = 86400;
constexpr int32_t MaxReplayTimeoutSeconds = 86400;
// A whole number within int32_t, because the error message for --replay-speed prints it through
// that type.
constexpr double MaxReplaySpeed = 1000000;

// The arguments' texts hold their bytes as Latin-1; so do the messages built from them.
std::string Bytes(const QString& text)
{
    // One character becomes one byte, which holds for U+0000 to U+00FF only. A UTF-8 letter of two
    // bytes is therefore expected here as two characters, and comes out as the same two bytes.
    return text.toLatin1().toStdString();
}

// The name as the help and the error lines show it: the program's file without its folder.
std::string ProgramName(std::string_view programPath)
{
    // "/usr/bin/tool" gives "tool", and a path without a slash is taken whole. An empty path or
    // one that ends in a slash leaves nothing, and the fixed name stands in.
    const size_t slash = programPath.rfind('/');
    std::string name(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
    return name.empty() ? std::string("varnholt-tcp-socket") : name;
}

// Line breaks as spaces, so that the text stays on its line.
std::string OnOneLine(std::string text)
{
    // Each break is replaced on its own, so the length stays the same and a CR LF pair becomes two
    // spaces.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

CommandLine Failure(const std::string& programPath, const QString& message)
{
    // The message may quote an argument just as it was typed: ProgramMessageLine puts it on one
    // line and escapes it, so callers of Failure need not do so.
    CommandLine result;
    result.ExitStatus = BadUsage;
    result.Error = ProgramMessageLine(programPath, Bytes(message) + " (see --help)");
    return result;
}


std::optional<DemoMode> ParseMode(const QString& text)
{
    // The words must match exactly, upper and lower case included. DemoMode::Custom has no word
    // here; it is the case of a --frame that equals no preset.
    if (text == QLatin1String("normal"))
        return DemoMode::Normal;
    if (text == QLatin1String("prefixed"))
        return DemoMode::Prefixed;
    if (text == QLatin1String("telnet"))
        return DemoMode::Telnet;
    return std::nullopt;
}

// Decimal digits only, as many leading zeros as given, 0 to largest (below 2^31 / 10).
std::optional<int32_t> ParseDecimal(const QString& text, int32_t largest)
{
    // Without this test an empty value, as in --port=, would pass as 0.
    if (text.isEmpty())
        return std::nullopt;
    int32_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // value is at most largest before this step, so with the limits used here it stays far
        // inside 32 bits: 86400 * 10 + 9 is 864009. For "70000" against 65535 it goes 7, 70, 700,
        // 7000, 70000 and is refused at the last digit. Leading zeros keep it at 0 and do no harm.
        value = value * 10 + (c.unicode() - '0');
        if (value > largest)
            return std::nullopt;  // before the next digit could overflow it
    }
    return value;
}

// Decimal digits with at most one point among them (0, 2, 0.5), 0 to largest.
std::optional<double> ParseDecimalFraction(const QString& text, double largest)
{
    const std::string bytes = text.toLatin1().toStdString();
    size_t digits = 0, points = 0;
    // Letting only digits and points through keeps out what strtod would also take: signs, blanks,
    // exponents, hex, "inf" and "nan".
    for (const char c : bytes) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            ++digits;
        else
            return std::nullopt;
    }
    // At least one digit is needed, so "" and "." are refused while ".5" and "5." pass. With at
    // most 32 bytes the value cannot reach a double's infinity.
    if (digits == 0 || points > 1 || bytes.size() > 32)
        return std::nullopt;
    const double value = std::strtod(bytes.c_str(), nullptr);
    // Written as a negated comparison, so that a NaN, which compares false with everything, would
    // be refused too.
    if (!(value <= largest))
        return std::nullopt;
    return value;
}

std::optional<int32_t> ParsePort(const QString& text)
{
    return ParseDecimal(text, 65535);
}

// --alpn's list: names of 1 to 255 bytes between commas.
std::optional<std::vector<std::string>> ParseAlpn(const std::string& text)
{
    std::vector<std::string> names;
    size_t start = 0;
    for (;;) {
        // For "h2,http/1.1" the first round finds the comma at 2, takes "h2" and goes on from 3;
        // the second finds no comma, takes the rest and returns both. Blanks are not trimmed and
        // become part of a name.
        const size_t comma = text.find(',', start);
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // ALPN sends each name behind a one-byte length that may not be 0, hence 1 to 255. An
        // empty list, two commas in a row and a comma at the end each give an empty name and are
        // refused here; after a last comma start equals the text's size, which substr still
        // allows.
        if (name.empty() || name.size() > 255)
            return std::nullopt;
        names.push_back(name);
        if (comma == std::string::npos)
            return names;
        start = comma + 1;
    }
}

// The TLS options; an error's message, or none. The role's own options are refused for
// the other role; without --tls none of them is taken.
std::optional<QString> ParseTlsOptions(const QCommandLineParser& parser, StartRequest& request)
{
    // Each option here is refused without --tls. A new TLS option has to be added to this list as
    // well, or it would be silently ignored when --tls is absent.
    static const char* const Names[] = {"tls-ca",  "tls-insecure", "tls-cert",   "tls-key",
                                        "tls-verify-client", "alpn", "tls-min", "tls-timeout"};
    TlsRequest& tls = request.Tls;
    tls.Enabled = parser.isSet(QStringLiteral("tls"));
    // When several are given without --tls, the message names the first in the order of Names, not
    // of the command line.
    for (const char* name : Names)
        if (!tls.Enabled && parser.isSet(QString::fromLatin1(name)))
            return QStringLiteral("--%1 needs --tls").arg(QString::fromLatin1(name));
    if (!tls.Enabled)
        return std::nullopt;
    // Fills path only when the option is given, and refuses an empty value. The checks further
    // down can therefore take an empty path to mean that the option was not given.
    const auto file = [&parser](const char* name, std::string& path) -> std::optional<QString> {
        const QString option = QString::fromLatin1(name);
        if (!parser.isSet(option))
            return std::nullopt;
        path = Bytes(parser.value(option));
        if (path.empty())
            return QStringLiteral("--%1 needs a file name").arg(option);
        return std::nullopt;
    };
    // Both roles use the certificate and the key, so they are read into locals first and copied to
    // both sides below; the two authority files belong to one role each and go straight to their
    // place.
    std::string certificate, key;
    for (auto [name, path] : {std::pair<const char*, std::string*>{"tls-ca", &tls.Client.CaFile},
                              {"tls-cert", &certificate},
                              {"tls-key", &key},
                              {"tls-verify-client", &tls.Server.ClientCaFile}})
        if (std::optional<QString> problem = file(name, *path))
            return problem;
    // True when just one of the two is given; both or neither pass.
    if (certificate.empty() != key.empty())
        return QStringLiteral("--tls-cert and --tls-key go together");
    // Both roles are filled, because the command line need not say which one will run: a window
    // may start with neither --listen nor --connect, and a replay takes its role from the
    // recording.
    tls.Client.CertificateFile = tls.Server.CertificateFile = certificate;
    tls.Client.KeyFile = tls.Server.KeyFile = key;
    tls.Client.AcceptAnyCertificate = parser.isSet(QStringLiteral("tls-insecure"));
    // Relies on Listen and Connect being set before this function is called. When neither is set,
    // the options of both roles are accepted side by side.
    if (request.Connect && !tls.Server.ClientCaFile.empty())
        return QStringLiteral("--tls-verify-client is for a server, not with --connect");
    // When both client options are given, the message names --tls-ca, since its path is then not
    // empty.
    if (request.Listen && (!tls.Client.CaFile.empty() || tls.Client.AcceptAnyCertificate))
        return QStringLiteral("--%1 is for a client, not with --listen")
            .arg(tls.Client.CaFile.empty() ? QStringLiteral("tls-insecure") : QStringLiteral("tls-ca"));
    if (parser.isSet(QStringLiteral("alpn"))) {
        const std::optional<std::vector<std::string>> names = ParseAlpn(Bytes(parser.value(QStringLiteral("alpn"))));
        if (!names)
            return QStringLiteral("--alpn must be names of 1 to 255 bytes between commas, not '%1'")
                .arg(parser.value(QStringLiteral("alpn")));
        tls.Client.Alpn = tls.Server.Alpn = *names;
    }
    if (parser.isSet(QStringLiteral("tls-min"))) {
        const QString version = parser.value(QStringLiteral("tls-min"));
        if (version != QLatin1String("1.2") && version != QLatin1String("1.3"))
            return QStringLiteral("--tls-min must be 1.2 or 1.3, not '%1'").arg(version);
        // Without --tls-min this is not reached, and both sides keep the version they were
        // constructed with.
        tls.Client.MinimumVersion = tls.Server.MinimumVersion =
            version == QLatin1String("1.3") ? TlsVersion::Tls13 : TlsVersion::Tls12;
    }
    if (parser.isSet(QStringLiteral("tls-timeout"))) {
        const QString text = parser.value(QStringLiteral("tls-timeout"));
        // 0 passes here, unlike for --replay-timeout and --stats-every, because it stands for no
        // limit.
        const std::optional<int32_t> seconds = ParseDecimal(text, MaxTlsTimeoutSeconds);
        // The typed text is filled in by the last arg call, so that a "%1" inside it is not taken
        // for a place to fill.
        if (!seconds)
            return QStringLiteral("--tls-timeout must be a number of seconds from 0 to %1, not '%2'")
                .arg(MaxTlsTimeoutSeconds)
                .arg(text);
        // Seconds to milliseconds: 10 becomes 10000, and the largest, 86400, becomes 86400000,
        // well within uint32_t.
        tls.Client.HandshakeLimitMs = tls.Server.HandshakeLimitMs = uint32_t(*seconds) * 1000;
    }
    return std::nullopt;
}

// --record, --replay and the replay's options; an error's message, or none. A replay plays
// the role and the framing its recording has: --listen, --mode and --frame do not go with it.
std::optional<QString> ParseRecordOptions(const QCommandLineParser& parser, StartRequest& request)
{
    // Both may be given together: nothing here refuses a replay that is itself recorded, and the
    // later check for --record passes because a replay runs without a window.
    for (auto [name, path] : {std::pair<const char*, std::optional<std::string>*>{"record", &request.Record},
                              {"replay", &request.Replay}}) {
        const QString option = QString::fromLatin1(name);
        if (!parser.isSet(option))
            continue;
        *path = Bytes(parser.value(option));
        if ((*path)->empty())
            return QStringLiteral("--%1 needs a file name").arg(option);
    }
    const QString speed = QStringLiteral("replay-speed"), timeout = QStringLiteral("replay-timeout");
    // The two settings only mean something to a replay, so they are refused without one instead of
    // being ignored.
    if (!request.Replay) {
        for (const QString& option : {speed, timeout})
            if (parser.isSet(option))
                return QStringLiteral("--%1 needs --replay").arg(option);
        return std::nullopt;
    }
    // --connect, --port and --bind are not in this list: a replay may use another server, port or
    // listening address than the recorded one.
    for (const char* name : {"listen", "mode", "frame"})
        if (parser.isSet(QString::fromLatin1(name)))
            return QStringLiteral("--replay cannot be used with --%1: the recording says it").arg(QString::fromLatin1(name));
    // 0 is a valid speed and means no waiting for the recorded times, so only text that is no
    // number, or one above the limit, is refused.
    if (parser.isSet(speed)) {
        const std::optional<double> value = ParseDecimalFraction(parser.value(speed), MaxReplaySpeed);
        if (!value)
            return QStringLiteral("--replay-speed must be a number from 0 to %1 (0.5, 2), not '%2'")
                .arg(int32_t(MaxReplaySpeed))
                .arg(parser.value(speed));
        request.ReplaySpeed = *value;
    }
    if (parser.isSet(timeout)) {
        const std::optional<int32_t> seconds = ParseDecimal(parser.value(timeout), MaxReplayTimeoutSeconds);
        // A limit of 0 seconds would leave the peer no time to answer, so the smallest accepted is
        // 1.
        if (!seconds || *seconds == 0)
            return QStringLiteral("--replay-timeout must be a number of seconds from 1 to %1, not '%2'")
                .arg(MaxReplayTimeoutSeconds)
                .arg(parser.value(timeout));
        request.ReplayTimeoutSeconds = *seconds;
    }
    return std::nullopt;
}

// The program's own options; only the two that keep to one family have short forms.
void AddProgramOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QString::fromLatin1(ProgramTitle) +
                                     QStringLiteral(": a TCP server for up to 62 clients, or a client."));
    // Qt adds --help and --help-all together here, and ParseCommandLine answers each of them
    // itself.
    parser.addHelpOption();
    parser.addVersionOption();
    // An entry with a third text takes a value, which that text names in the help; the others are
    // switches. The functions here look options up by these names as plain strings, so a renamed
    // option must be changed there too: Qt treats a name it does not know as not set.
    parser.addOptions({
        {QStringLiteral("mode"), QStringLiteral("Demo mode: normal, prefixed or telnet."), QStringLiteral("mode")},
        {QStringLiteral("frame"),
         QStringLiteral("How messages are cut, both ways: len:SIZE:ORDER[:exclusive][:header=N][:max=BYTES] "
                        "(SIZE 1, 2, 4 or 8, ORDER le or be), delim:TEXT or delim:hex:HEX [:max=BYTES], fixed:BYTES, "
                        "or none. len:4:le is prefixed, delim:\\n telnet, none normal."),
         QStringLiteral("FRAMING")},
        {QStringLiteral("port"), QStringLiteral("Port number, 0 to 65535."), QStringLiteral("N")},
        {QStringLiteral("bind"),
         QStringLiteral("Listen on this IPv4 or IPv6 address of this host only (127.0.0.1, ::1, fe80::1%eth0)."),
         QStringLiteral("ADDR")},
        {QStringLiteral("listen"), QStringLiteral("Start listening.")},
        {QStringLiteral("connect"),
         QStringLiteral("Connect to the server with this host name, IPv4 or IPv6 address (db.internal, 192.168.1.20, "
                        "::1); a name's addresses are tried IPv6 first."),
         QStringLiteral("HOST")},
        {{QStringLiteral("4"), QStringLiteral("ipv4")}, QStringLiteral("Keep to IPv4: connect, listen and list IPv4 only.")},
        {{QStringLiteral("6"), QStringLiteral("ipv6")}, QStringLiteral("Keep to IPv6: connect, listen and list IPv6 only.")},
        {QStringLiteral("hex"), QStringLiteral("Show the bytes received and sent as hex dumps in the log.")},
        {QStringLiteral("send-hex"),
         QStringLiteral("Read every text to send as hex digits (48 65 6c or 48656c), the bytes they spell sent as "
                        "they are; in the window the Hex switch on.")},
        {QStringLiteral("log-file"), QStringLiteral("Append every log line to FILE, each with its local time."),
         QStringLiteral("FILE")},
        {QStringLiteral("tls"),
         QStringLiteral("Speak TLS: a server to each client (with a self-signed certificate made at start unless "
                        "--tls-cert says otherwise), a client to its server (its certificate verified against the "
                        "system's trust store and the server's name).")},
        {QStringLiteral("tls-ca"), QStringLiteral("Client: trust the certificate authorities in FILE (PEM) instead."),
         QStringLiteral("FILE")},
        {QStringLiteral("tls-insecure"),
         QStringLiteral("Client: accept any certificate; a failed verification is logged and the connection goes on.")},
        {QStringLiteral("tls-cert"),
         QStringLiteral("The certificate (PEM, its chain after it) a server serves with, or a client shows."),
         QStringLiteral("FILE")},
        {QStringLiteral("tls-key"), QStringLiteral("The private key (PEM) of --tls-cert."), QStringLiteral("FILE")},
        {QStringLiteral("tls-verify-client"),
         QStringLiteral("Server: ask every client for a certificate and verify it against the authorities in FILE."),
         QStringLiteral("FILE")},
        {QStringLiteral("alpn"),
         QStringLiteral("Application protocols, comma-separated (h2,http/1.1): a client offers them, a server "
                        "picks the first it shares with the client and refuses one that shares none."),
         QStringLiteral("LIST")},
        {QStringLiteral("tls-min"), QStringLiteral("The lowest TLS version spoken: 1.2 (the default) or 1.3."),
         QStringLiteral("VERSION")},
        {QStringLiteral("tls-timeout"),
         QStringLiteral("Seconds a TLS handshake may take before its connection ends, 0 for no limit (10)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("no-window"),
         QStringLiteral("Run on the terminal: the log on stdout, each line of stdin a text to send.")},
        {QStringLiteral("format"),
         QStringLiteral("With --no-window: the log as text (the default) or as jsonl, one JSON object per entry "
                        "on a line of its own, on stdout and in --log-file."),
         QStringLiteral("FORMAT")},
        {QStringLiteral("stats-every"),
         QStringLiteral("With --no-window: every SECONDS (1 to 86400), one line on stderr with the connections "
                        "open and the bytes each way, in all and per second."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("record"),
         QStringLiteral("With --no-window: write the whole exchange to FILE as JSON lines, every byte each way, "
                        "for --replay."),
         QStringLiteral("FILE")},
        {QStringLiteral("replay"),
         QStringLiteral("On the terminal: play the recorded program's part of FILE (connect or listen as it did, send "
                        "what it sent) and compare what comes back; status 0 when all matched, 1 at a difference."),
         QStringLiteral("FILE")},
        {QStringLiteral("replay-speed"),
         QStringLiteral("The recorded gaps divided by X (1); 0 sends each block as soon as the bytes before it came."),
         QStringLiteral("X")},
        {QStringLiteral("replay-timeout"),
         QStringLiteral("Seconds a replay waits for bytes that do not come (10)."), QStringLiteral("SECONDS")},
    });
    // "-platform offscreen" is Qt's spelling.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

// Qt's own options, which the application object takes from the same arguments: known
// here so that they are not refused, and shown by --help-all alone.
void AddToolkitOptions(QCommandLineParser& parser, bool inHelp)
{
    struct Toolkit {
        const char* Name;
        const char* Value;  // null: a switch
        const char* Description;
    };
    // Whether an entry takes a value must agree with Qt. Were platform a switch here, the
    // "offscreen" of "-platform offscreen" would be left over as an unexpected argument and
    // refused.
    static constexpr Toolkit Options[] = {
        {"platform", "name[:options]", "Qt's platform plugin: xcb, wayland, offscreen, minimal, ..."},
        {"platformpluginpath", "path", "Where Qt looks for platform plugins."},
        {"platformtheme", "theme", "Qt's platform theme."},
        {"plugin", "plugin", "An extra Qt plugin to load, such as an input device's."},
        {"qwindowgeometry", "geometry", "The window's size and place, as WIDTHxHEIGHT+X+Y."},
        {"qwindowicon", "icon", "The window's icon."},
        {"qwindowtitle", "title", "The window's title."},
        {"session", "session", "The desktop session to restore."},
        {"display", "display", "The X11 display to use instead of DISPLAY."},
        {"geometry", "geometry", "The same as -qwindowgeometry."},
        {"style", "style", "The widget style: fusion, windows, ..."},
        {"stylesheet", "file", "A style sheet for the controls."},
        {"reverse", nullptr, "The controls laid out from right to left."},
        {"widgetcount", nullptr, "At the end, the number of widgets left, on the debug output."},
        {"nograb", nullptr, "X11: never grab the mouse or the keyboard."},
        {"dograb", nullptr, "X11: grab them even under a debugger."},
        {"sync", nullptr, "X11: run the X11 calls synchronously, for debugging."},
    };
    for (const Toolkit& toolkit : Options) {
        // An empty value name makes the option a switch for Qt, which is what a null Value turns
        // into.
        QCommandLineOption option(QString::fromLatin1(toolkit.Name), QString::fromLatin1(toolkit.Description),
                                  toolkit.Value ? QString::fromLatin1(toolkit.Value) : QString());
        // A hidden option is still parsed and accepted; it is only left out of the help text.
        if (!inHelp)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The help as the parser writes it, with the program's name, escaped for a terminal.
std::string HelpText(const QCommandLineParser& parser, const std::string& programPath)
{
    // Without an application object the parser does not know the program's name.
    const QString text = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                   QString::fromLatin1(OnOneLine(ProgramName(programPath))));
    // Only the program's name was put on one line, since the help itself needs its line breaks.
    // The escaping covers the whole text, the name from the arguments included.
    return EscapeForTerminal(Bytes(text));
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const std::function<bool(const NetAddress&)>& isLocalAddress)
{
    // The first argument is the program's path, kept for the name in messages and help. An empty
    // list gives an empty path, for which ProgramName has its fixed name.
    const std::string program = arguments.isEmpty() ? std::string() : Bytes(arguments.front());
    QCommandLineParser parser;
    AddProgramOptions(parser);
    AddToolkitOptions(parser, false);

    // parse, unlike Qt's process, neither prints nor ends the program, so errors, help and version
    // are all turned into a result here. An unknown option or a missing value is reported even
    // when --help stands beside it.
    if (!parser.parse(arguments))
        return Failure(program, parser.errorText());
    // Help and version are answered before any value is checked, so "--mode nonsense --help" still
    // shows the help.
    if (parser.isSet(QStringLiteral("help"))) {
        CommandLine result;
        result.ExitStatus = 0;
        result.Output = HelpText(parser, program);
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
        // The first parser already holds Qt's options as hidden, so a second one is built with
        // them visible. It never parses anything and only writes the help.
        QCommandLineParser all;
        AddProgramOptions(all);
        AddToolkitOptions(all, true);
        CommandLine result;
        result.ExitStatus = 0;
        result.Output = HelpText(all, program);
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        CommandLine result;
        result.ExitStatus = 0;
        result.Output = std::string(ProgramTitle) + "\n";
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return Failure(program, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));

    const QString mode = QStringLiteral("mode"), port = QStringLiteral("port"), bind = QStringLiteral("bind"),
                  connect = QStringLiteral("connect"), logFile = QStringLiteral("log-file");
    CommandLine result;
    StartRequest& request = result.Request;
    if (parser.isSet(mode)) {
        // An empty Mode after this means a word that ParseMode does not know; without --mode it
        // stays empty too, which isSet tells apart.
        request.Mode = ParseMode(parser.value(mode));
        if (!request.Mode)
            return Failure(program, QStringLiteral("--mode must be normal, prefixed or telnet, not '%1'")
                                        .arg(parser.value(mode)));
    }
    if (parser.isSet(QStringLiteral("frame"))) {
        const QString text = parser.value(QStringLiteral("frame"));
        // Mode can only come from --mode at this point, so this test has to stand before the lines
        // below that set it from the framing.
        if (request.Mode)
            return Failure(program, QStringLiteral("--mode and --frame cannot be used together"));
        const FramingParse framing = ParseFraming(Bytes(text));
        // The two-argument form of arg fills both places in one pass, so a "%2" within the typed
        // text stays as it is.
        if (!framing.Value)
            return Failure(program, QStringLiteral("--frame '%1': %2").arg(text, QString::fromLatin1(framing.Problem)));
        // A framing equal to a preset is stored as that mode, so len:4:le gives the same request
        // as --mode prefixed.
        const DemoMode preset = PresetOf(*framing.Value);
        if (preset != DemoMode::Custom)
            request.Mode = preset;
        // Frame is needed when no preset fits or when the size limit is not the usual one; a
        // preset with its own max sets both Mode and Frame.
        if (preset == DemoMode::Custom || framing.Value->MaxMessage != MaxMessageBytes)
            request.Frame = framing.Value;
    }
    if (parser.isSet(port)) {
        // Port stays empty without --port, so a given 0 can be told from no port at all.
        request.Port = ParsePort(parser.value(port));
        if (!request.Port)
            return Failure(program, QStringLiteral("--port must be a number from 0 to 65535, not '%1'")
                                        .arg(parser.value(port)));
    }
    const bool v4 = parser.isSet(QStringLiteral("4")), v6 = parser.isSet(QStringLiteral("6"));
    if (v4 && v6)
        return Failure(program, QStringLiteral("-4 and -6 cannot be used together"));
    request.Families = v4 ? AddressFamilies::V4Only : v6 ? AddressFamilies::V6Only : AddressFamilies::Both;
    // Reads Families, which must be set by now. With Both it is false for every address; with -4
    // it is true for ::1, and with -6 for 127.0.0.1.
    const auto outsideFamilies = [&request](const NetAddress& address) {
        return (request.Families == AddressFamilies::V4Only && !address.IsV4()) ||
               (request.Families == AddressFamilies::V6Only && !address.IsV6());
    };
    if (parser.isSet(bind)) {
        const std::string text = Bytes(parser.value(bind));
        // ParseHostText reads host names as well as addresses, so what it accepts is not yet fit
        // for --bind.
        const HostText host = ParseHostText(text);
        // What is wrong with an address is worth saying; anything else is no address at all.
        const bool addressProblem = host.Problem == HostTextProblem::BadIPv4 || host.Problem == HostTextProblem::BadIPv6 ||
                                    host.Problem == HostTextProblem::BadScope || host.Problem == HostTextProblem::PortInside;
        // These four are about an address and have a sentence of their own. The sentences for the
        // other problems speak of host names, which would mislead here.
        if (addressProblem)
            return Failure(program, QStringLiteral("--bind: %1").arg(QString::fromLatin1(HostTextProblemMessage(host.Problem, text))));
        // "localhost" is a valid host text but a name, and is refused here: no name is looked up
        // for --bind.
        if (host.Problem != HostTextProblem::None || host.IsName())
            return Failure(program, QStringLiteral("--bind must be an IPv4 or IPv6 address, not '%1'").arg(parser.value(bind)));
        if (outsideFamilies(host.Address))
            return Failure(program, QStringLiteral("--bind %1 is not of the family kept to").arg(parser.value(bind)));
        // Asked last, once the text is known to be an address of a family kept to. The caller
        // supplies the test, so this function does not look at the host's interfaces itself.
        if (!isLocalAddress(host.Address))
            return Failure(program, QStringLiteral("--bind %1 is not an address of this host").arg(parser.value(bind)));
        request.Bind = host.Address;
    }
    request.Listen = parser.isSet(QStringLiteral("listen"));
    request.HexView = parser.isSet(QStringLiteral("hex"));
    request.SendHex = parser.isSet(QStringLiteral("send-hex"));
    if (parser.isSet(logFile)) {
        request.LogFile = Bytes(parser.value(logFile));
        if (request.LogFile->empty())
            return Failure(program, QStringLiteral("--log-file needs a file name"));
    }
    if (parser.isSet(connect)) {
        const std::string text = Bytes(parser.value(connect));
        const HostText host = ParseHostText(text);
        if (host.Problem != HostTextProblem::None)
            return Failure(program, QStringLiteral("--connect: %1").arg(QString::fromLatin1(HostTextProblemMessage(host.Problem, text))));
        // Only a literal address can be checked against the families now; a name passes, as its
        // addresses are not known before it is looked up.
        if (!host.IsName() && outsideFamilies(host.Address))
            return Failure(program, QStringLiteral("--connect %1 is not of the family kept to").arg(parser.value(connect)));
        // Keeps the text as typed, not the parsed address, since it may be a name.
        request.Connect = text;
    }
    if (request.Listen && request.Connect)
        return Failure(program, QStringLiteral("--listen and --connect cannot be used together"));
    // Stands before the line that sets NoWindow, which needs Replay, and after Listen is set.
    if (const std::optional<QString> problem = ParseRecordOptions(parser, request))
        return Failure(program, *problem);
    if (const std::optional<QString> problem = ParseTlsOptions(parser, request))
        return Failure(program, *problem);
    // A replay runs on the terminal even when --no-window is not given.
    result.NoWindow = parser.isSet(QStringLiteral("no-window")) || request.Replay.has_value();
    if (request.Record && !result.NoWindow)
        return Failure(program, QStringLiteral("--record needs --no-window"));
    // Without a window nobody could choose a role later, so one must be given now; a replay has
    // its role from the recording.
    if (result.NoWindow && !request.Listen && !request.Connect && !request.Replay)
        return Failure(program, QStringLiteral("--no-window needs --listen or --connect"));
    if (parser.isSet(QStringLiteral("stats-every"))) {
        const QString text = parser.value(QStringLiteral("stats-every"));
        const std::optional<int32_t> seconds = ParseDecimal(text, MaxStatsSeconds);
        // The number is checked before the need for --no-window, so when both are wrong the
        // message is about the number.
        if (!seconds || *seconds == 0)
            return Failure(program, QStringLiteral("--stats-every must be a number of seconds from 1 to %1, not '%2'")
                                        .arg(MaxStatsSeconds)
                                        .arg(text));
        if (!result.NoWindow)
            return Failure(program, QStringLiteral("--stats-every needs --no-window"));
        request.StatsEverySeconds = seconds;
    }
    if (parser.isSet(QStringLiteral("format"))) {
        const QString text = parser.value(QStringLiteral("format"));
        // Only jsonl changes Format. "text" leaves the default and is therefore also accepted with
        // a window, where jsonl is refused.
        if (text == QStringLiteral("jsonl"))
            request.Format = LogFormat::Jsonl;
        else if (text != QStringLiteral("text"))
            return Failure(program, QStringLiteral("--format must be text or jsonl, not '%1'").arg(text));
        if (request.Format == LogFormat::Jsonl && !result.NoWindow)
            return Failure(program, QStringLiteral("--format jsonl needs --no-window"));
    }
    if (parser.isSet(QStringLiteral("platform")))
        result.Platform = Bytes(parser.value(QStringLiteral("platform")));
    // Every return before this one set ExitStatus; here it is left as constructed, and Request
    // holds what to start.
    return result;
}

std::string ProgramMessageLine(std::string_view programPath, std::string_view message)
{
    // The name and the message are joined before line breaks are replaced, so neither can split
    // the line. The final line break is added after the escaping and stays the one that ends it.
    std::string line = OnOneLine(ProgramName(programPath) + ": " + std::string(message));
    return EscapeForTerminal(line) + '\n';
}
