/*
 * Turns the program's arguments into a StartRequest, or into a text to print and an exit status.
 * Qt's parser splits the arguments first; help and version are answered next, and only then are
 * the values checked one by one and the options checked against each other. The first problem
 * found ends the parsing with a one-line error and status 2. Nothing is printed and the process is
 * not ended here: the caller acts on the CommandLine it gets back. The only question put to the
 * outside is isLocalAddress, asked for a --bind address that has already parsed.
 */
#include "core/CommandLine.h"

#include "core/ProgramTitle.h"

#include <QCommandLineParser>

#include <arpa/inet.h>

#include <cstdio>

namespace {

constexpr int BadUsage = 2;

CommandLine Failure(const std::string& program, const QString& message)
{
    CommandLine result;
    result.ExitStatus = BadUsage;
    // One line, whatever the name and the message held, and nothing a terminal acts on.
    for (const char c : program + ": " + message.toStdString() + " (see --help)") {
        // Arguments are quoted in messages, so they may hold any byte. A line feed becomes a space
        // and an escape byte the four characters \x1b. The casts matter where char is signed:
        // without them bytes from 0x80 up would count as below 0x20, and UTF-8 names would be
        // escaped too.
        if (c == '\n' || c == '\r') {
            result.Error += ' ';
        } else if ((unsigned char)c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", (unsigned char)c);
            result.Error += escaped;
        } else {
            result.Error += c;
        }
    }
    result.Error += '\n';
    return result;
}

// A dotted IPv4 address, nothing else.
std::optional<uint32_t> ParseAddress(const QString& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1 || text.contains(QChar(0)))
        return std::nullopt;
    // Stays in network byte order, as inet_pton wrote it.
    return uint32_t(address.s_addr);
}

// Exact, lower-case names only: "Telnet" gives nullopt, which the caller reports as an error.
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

// Decimal digits only, 0 to 65535.
std::optional<int32_t> ParsePort(const QString& text)
{
    // Five digits at most keep the sum below 100000, so it cannot overflow. Leading zeros count as
    // digits: "00080" is 80, but "000080" is refused.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int32_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // "8080" grows as 8, 80, 808, 8080.
        value = value * 10 + (c.unicode() - '0');
    }
    if (value > 65535)
        return std::nullopt;
    return value;
}

// Qt's own options, which the application object takes from the same arguments: known
// here so that they are not refused, and kept out of the help.
void AddToolkitOptions(QCommandLineParser& parser)
{
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                             "qwindowicon", "qwindowtitle", "session", "display", "geometry", "style", "stylesheet"}) {
        // The value name tells the parser that the option takes the next argument. Without it the
        // "offscreen" of "-platform offscreen" would be left over as a positional argument and be
        // refused below.
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These are plain switches, so the argument after them is not swallowed.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const std::function<bool(uint32_t)>& isLocalAddress)
{
    std::string program = arguments.isEmpty() ? std::string() : arguments.front().toStdString();
    // "/usr/bin/tool" becomes "tool". Without a slash rfind gives npos, and npos + 1 is 0, so
    // nothing is erased. A name that ends in a slash becomes empty and gets the default below.
    program.erase(0, program.rfind('/') + 1);  // its name without the folder
    if (program.empty())
        program = "varnholt-tcp-socket";
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(ProgramTitle) +
                                     QStringLiteral(": a TCP server for up to 62 clients, or a client."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("Demo mode: normal, prefixed or telnet."),
                                  QStringLiteral("mode"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port number, 0 to 65535."),
                                  QStringLiteral("N"));
    const QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Listen on this address of this host only."),
                                  QStringLiteral("ADDR"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Start listening."));
    const QCommandLineOption connect(QStringLiteral("connect"),
                                     QStringLiteral("Connect to the server at this IPv4 address."),
                                     QStringLiteral("ADDR"));
    const QCommandLineOption hex(QStringLiteral("hex"),
                                 QStringLiteral("Show the bytes received and sent as hex dumps in the log."));
    const QCommandLineOption logFile(QStringLiteral("log-file"),
                                     QStringLiteral("Append every log line to FILE, each with its local time."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption noWindow(
        QStringLiteral("no-window"),
        QStringLiteral("Run on the terminal: the log on stdout, each line of stdin a text to send."));
    parser.addOptions({mode, port, bind, listen, connect, hex, logFile, noWindow});
    // "-platform offscreen" is Qt's spelling; the program's own options have no short forms.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    AddToolkitOptions(parser);

    // parse only reports errors, where process would print and exit by itself. As it comes before
    // the help test, an unknown option beside --help gives the error, not the help.
    if (!parser.parse(arguments))
        return Failure(program, parser.errorText());
    // Qt adds --help-all beside --help; both show the same text here.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        CommandLine result;
        result.ExitStatus = 0;
        // Without an application object the parser does not know the program's name.
        result.Output = parser.helpText()
                            .replace(QStringLiteral("<executable_name>"), QString::fromStdString(program))
                            .toStdString();
        return result;
    }
    if (parser.isSet(version)) {
        CommandLine result;
        result.ExitStatus = 0;
        result.Output = std::string(ProgramTitle) + "\n";
        return result;
    }
    // No option is meant to leave a bare word over, so a forgotten "--" or a stray value is
    // reported rather than ignored.
    if (!parser.positionalArguments().isEmpty())
        return Failure(program, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()));

    CommandLine result;
    StartRequest& request = result.Request;
    if (parser.isSet(mode)) {
        // value gives the last one when an option is repeated: "--mode normal --mode telnet"
        // selects telnet. The same holds for the other options with a value.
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
    if (parser.isSet(bind)) {
        request.BindIp = ParseAddress(parser.value(bind));
        if (!request.BindIp)
            return Failure(program, QStringLiteral("--bind must be an IPv4 address, not '%1'").arg(parser.value(bind)));
        // Asked only after the address has parsed, since BindIp holds no value before that.
        if (!isLocalAddress(*request.BindIp))
            return Failure(program, QStringLiteral("--bind %1 is not an address of this host").arg(parser.value(bind)));
    }
    request.Listen = parser.isSet(listen);
    request.HexView = parser.isSet(hex);
    if (parser.isSet(logFile)) {
        // File names go to the system as bytes in the local encoding, so the name is converted to
        // that here.
        request.LogFile = parser.value(logFile).toLocal8Bit().toStdString();
        // "--log-file=" sets the option with an empty value. LogFile would then hold a value, and
        // a reader that only tests for its presence would try to open a file without a name.
        if (request.LogFile->empty())
            return Failure(program, QStringLiteral("--log-file needs a file name"));
    }
    if (parser.isSet(connect)) {
        request.ConnectIp = ParseAddress(parser.value(connect));
        if (!request.ConnectIp)
            return Failure(program,
                           QStringLiteral("--connect must be an IPv4 address, not '%1'").arg(parser.value(connect)));
    }
    // Checked once both are known, so the order of the options on the command line does not
    // matter.
    if (request.Listen && request.ConnectIp)
        return Failure(program, QStringLiteral("--listen and --connect cannot be used together"));
    result.NoWindow = parser.isSet(noWindow);
    // Without a window nobody can start the connection later, so the command line has to ask for
    // one. --bind alone is not enough, as it does not set Listen.
    if (result.NoWindow && !request.Listen && !request.ConnectIp)
        return Failure(program, QStringLiteral("--no-window needs --listen or --connect"));
    return result;
}
