#include "core/CommandLine.h"

#include "core/AddressTexts.h"
#include "core/ProgramTitle.h"
#include "core/TerminalText.h"
#include "engine/HostName.h"

#include <QCommandLineParser>

namespace {

constexpr int BadUsage = 2;

// The arguments' texts hold their bytes as Latin-1; so do the messages built from them.
std::string Bytes(const QString& text)
{
    return text.toLatin1().toStdString();
}

// The name as the help and the error lines show it: the program's file without its folder.
std::string ProgramName(std::string_view programPath)
{
    const size_t slash = programPath.rfind('/');
    std::string name(slash == std::string_view::npos ? programPath : programPath.substr(slash + 1));
    return name.empty() ? std::string("varnholt-tcp-socket") : name;
}

// Line breaks as spaces, so that the text stays on its line.
std::string OnOneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

CommandLine Failure(const std::string& programPath, const QString& message)
{
    CommandLine result;
    result.ExitStatus = BadUsage;
    result.Error = ProgramMessageLine(programPath, Bytes(message) + " (see --help)");
    return result;
}


std::optional<DemoMode> ParseMode(const QString& text)
{
    if (text == QLatin1String("normal"))
        return DemoMode::Normal;
    if (text == QLatin1String("prefixed"))
        return DemoMode::Prefixed;
    if (text == QLatin1String("telnet"))
        return DemoMode::Telnet;
    return std::nullopt;
}

// Decimal digits only, as many leading zeros as given, 0 to 65535.
std::optional<int32_t> ParsePort(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    int32_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > 65535)
            return std::nullopt;  // before the next digit could overflow it
    }
    return value;
}

// The program's own options; only the two that keep to one family have short forms.
void AddProgramOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(QString::fromLatin1(ProgramTitle) +
                                     QStringLiteral(": a TCP server for up to 62 clients, or a client."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("mode"), QStringLiteral("Demo mode: normal, prefixed or telnet."), QStringLiteral("mode")},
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
        {QStringLiteral("log-file"), QStringLiteral("Append every log line to FILE, each with its local time."),
         QStringLiteral("FILE")},
        {QStringLiteral("no-window"),
         QStringLiteral("Run on the terminal: the log on stdout, each line of stdin a text to send.")},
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
        QCommandLineOption option(QString::fromLatin1(toolkit.Name), QString::fromLatin1(toolkit.Description),
                                  toolkit.Value ? QString::fromLatin1(toolkit.Value) : QString());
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
    return EscapeForTerminal(Bytes(text));
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const std::function<bool(const NetAddress&)>& isLocalAddress)
{
    const std::string program = arguments.isEmpty() ? std::string() : Bytes(arguments.front());
    QCommandLineParser parser;
    AddProgramOptions(parser);
    AddToolkitOptions(parser, false);

    if (!parser.parse(arguments))
        return Failure(program, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        CommandLine result;
        result.ExitStatus = 0;
        result.Output = HelpText(parser, program);
        return result;
    }
    if (parser.isSet(QStringLiteral("help-all"))) {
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
        request.Mode = ParseMode(parser.value(mode));
        if (!request.Mode)
            return Failure(program, QStringLiteral("--mode must be normal, prefixed or telnet, not '%1'")
                                        .arg(parser.value(mode)));
    }
    if (parser.isSet(port)) {
        request.Port = ParsePort(parser.value(port));
        if (!request.Port)
            return Failure(program, QStringLiteral("--port must be a number from 0 to 65535, not '%1'")
                                        .arg(parser.value(port)));
    }
    const bool v4 = parser.isSet(QStringLiteral("4")), v6 = parser.isSet(QStringLiteral("6"));
    if (v4 && v6)
        return Failure(program, QStringLiteral("-4 and -6 cannot be used together"));
    request.Families = v4 ? AddressFamilies::V4Only : v6 ? AddressFamilies::V6Only : AddressFamilies::Both;
    const auto outsideFamilies = [&request](const NetAddress& address) {
        return (request.Families == AddressFamilies::V4Only && !address.IsV4()) ||
               (request.Families == AddressFamilies::V6Only && !address.IsV6());
    };
    if (parser.isSet(bind)) {
        const std::string text = Bytes(parser.value(bind));
        const HostText host = ParseHostText(text);
        // What is wrong with an address is worth saying; anything else is no address at all.
        const bool addressProblem = host.Problem == HostTextProblem::BadIPv4 || host.Problem == HostTextProblem::BadIPv6 ||
                                    host.Problem == HostTextProblem::BadScope || host.Problem == HostTextProblem::PortInside;
        if (addressProblem)
            return Failure(program, QStringLiteral("--bind: %1").arg(QString::fromLatin1(HostTextProblemMessage(host.Problem, text))));
        if (host.Problem != HostTextProblem::None || host.IsName())
            return Failure(program, QStringLiteral("--bind must be an IPv4 or IPv6 address, not '%1'").arg(parser.value(bind)));
        if (outsideFamilies(host.Address))
            return Failure(program, QStringLiteral("--bind %1 is not of the family kept to").arg(parser.value(bind)));
        if (!isLocalAddress(host.Address))
            return Failure(program, QStringLiteral("--bind %1 is not an address of this host").arg(parser.value(bind)));
        request.Bind = host.Address;
    }
    request.Listen = parser.isSet(QStringLiteral("listen"));
    request.HexView = parser.isSet(QStringLiteral("hex"));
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
        if (!host.IsName() && outsideFamilies(host.Address))
            return Failure(program, QStringLiteral("--connect %1 is not of the family kept to").arg(parser.value(connect)));
        request.Connect = text;
    }
    if (request.Listen && request.Connect)
        return Failure(program, QStringLiteral("--listen and --connect cannot be used together"));
    result.NoWindow = parser.isSet(QStringLiteral("no-window"));
    if (result.NoWindow && !request.Listen && !request.Connect)
        return Failure(program, QStringLiteral("--no-window needs --listen or --connect"));
    if (parser.isSet(QStringLiteral("platform")))
        result.Platform = Bytes(parser.value(QStringLiteral("platform")));
    return result;
}

std::string ProgramMessageLine(std::string_view programPath, std::string_view message)
{
    std::string line = OnOneLine(ProgramName(programPath) + ": " + std::string(message));
    return EscapeForTerminal(line) + '\n';
}
