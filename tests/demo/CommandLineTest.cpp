// The program's command line, run as the real program: good and bad command lines, and
// options that set the window's controls and press its buttons.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace TestPeers;

namespace {

// The initial values describe a run that has not happened: a failed Start returns them as they
// are. Ended is then false, which the tests assert on, and -1 matches neither the 0 nor the 2 that
// the tests expect.
struct Finished {
    int Status = -1;
    bool Ended = false;
    std::string Output;
    std::string Error;
};

// The program's environment: QT_QPA_PLATFORM as given, its instance count in runtimeDirectory.
ChildProcessOptions ProgramEnvironment(const std::string& platform, const std::string& runtimeDirectory)
{
    ChildProcessOptions options;
    options.Environment = {"QT_QPA_PLATFORM=" + platform, "XDG_RUNTIME_DIR=" + runtimeDirectory};
    return options;
}

// The program with these arguments; it must end by itself. QT_QPA_PLATFORM names no
// platform that exists, so a program that opened a window would fail instead.
Finished RunProgram(const std::vector<std::string>& arguments, const std::string& runtimeDirectory)
{
    ChildProcess program;
    Finished run;
    if (!program.Start(PROGRAM_PATH, arguments, ProgramEnvironment("no-such-platform", runtimeDirectory)))
        return run;
    // The limit bounds a program that hangs, for instance because it took a command line it should
    // refuse. Ended is then false.
    run.Ended = program.WaitForFinished(std::chrono::seconds(60));
    // The exit code is asked for only after the end. A run cut off by the limit keeps -1, so a
    // test that compares just Status, without looking at Ended, still fails.
    run.Status = run.Ended ? program.ExitCode() : -1;
    run.Output = program.ReadOutput();
    run.Error = program.ReadErrors();
    return run;
}

// The program started as program (PROGRAM_PATH, a link to it, or env running it) with these
// arguments; it must end by itself.
Finished RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                  const ChildProcessOptions& options)
{
    // These are the steps of RunProgram, but with the caller's path and environment. The tests
    // need that where the name the program is started under, or the lack of a display, is what
    // they check.
    ChildProcess child;
    Finished run;
    if (!child.Start(program, arguments, options))
        return run;
    run.Ended = child.WaitForFinished(std::chrono::seconds(60));
    run.Status = run.Ended ? child.ExitCode() : -1;
    run.Output = child.ReadOutput();
    run.Error = child.ReadErrors();
    return run;
}

// env's arguments that run the program with no display of any kind in its environment.
std::vector<std::string> WithoutDisplay(const std::vector<std::string>& arguments)
{
    // Each -u NAME takes one variable out of the environment env passes on. These pairs make six
    // words, so PROGRAM_PATH is at index 6, where NoDisplayGivesOneLineAndStatus2 inserts its
    // NAME=value words. A pair added or removed here changes that index.
    std::vector<std::string> words{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", PROGRAM_PATH};
    // The arguments must come after the program's path: words such as -platform standing before it
    // would be read by env as its own options.
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

// Parses in the test's own process, so a test can look at the request itself. The first argument
// is the program's name, as in argv.
CommandLine Parse(const std::vector<std::string>& arguments)
{
    QStringList list;
    // fromLatin1 turns each byte into one character from U+0000 to U+00FF, so bytes that are not
    // valid UTF-8 arrive one by one instead of as replacement characters. The size is passed
    // along, so the text does not end at a zero byte.
    for (const std::string& argument : arguments)
        list << QString::fromLatin1(argument.data(), qsizetype(argument.size()));
    // The callback answers for --bind whether an address belongs to this host. Saying yes to each
    // one keeps the result independent of the machine the test runs on.
    return ParseCommandLine(list, [](const NetAddress&) { return true; });
}

// Makes one line of the words for a failure's trace. The blank goes in only once there is text
// before it, so {"--mode", ""} gives "--mode " with a blank at the end, and an empty first word
// leaves no mark.
std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

// The cases go through the real program and not just the parser, because the exit status, the
// stream written to and the silence on standard output are part of what is checked.
TEST(CommandLine, BadOptionsGiveOneLineAndStatus2BeforeAnyWindow)
{
    const TempDirectory runtime("CommandLine");
    // Several cases sit just past a limit: 65536 is one more than the highest port, 86401 one more
    // than the 86400 seconds allowed, and 99999999999999999999 does not fit in 64 bits. Others
    // give a value to a switch (--hex=on), leave an option's value out, or combine options that
    // exclude each other. The two --mode values with a line break and with control characters are
    // there for the checks on the error text below.
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"-x"},
        {"--mode", "fast"},
        {"--mode", ""},
        {"--mode"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "12a"},
        {"--port", "99999999999999999999"},
        {"--port"},
        {"--bind", "1.2.3"},
        {"--bind", "192.0.2.1"},  // no address of this host
        {"--connect", "300.1.1.1"},
        {"--connect", "localhost"},
        {"--listen", "--connect", "127.0.0.1"},
        {"--no-window"},
        {"--no-window", "--port", "2000"},
        {"extra"},
        {"--mode", "telnet\nsecond line"},
        {"--mode", "\x1b[31mred\x07"},
        {"--hex=on"},
        {"--log-file"},
        {"--log-file="},
        {"--frame"},
        {"--frame", "len:3:be"},
        {"--frame", "len:2:be:header=65"},
        {"--frame", "delim:\x1b[31m\\q"},
        {"--mode", "telnet", "--frame", "len:2:be"},
        {"--no-window", "--listen", "--stats-every", "0"},
        {"--no-window", "--listen", "--stats-every", "86401"},
        {"--no-window", "--listen", "--stats-every", "1.5"},
        {"--listen", "--stats-every", "5"},  // the window shows its own view
        {"--listen", "--record", "x.jsonl"},  // the terminal's alone
        {"--no-window", "--listen", "--record", ""},
        {"--replay", ""},
        {"--replay", "x.jsonl", "--listen"},  // the recording says the role
        {"--replay", "x.jsonl", "--mode", "telnet"},
        {"--replay", "x.jsonl", "--frame", "none"},
        {"--replay", "x.jsonl", "--replay-speed", "-1"},
        {"--replay", "x.jsonl", "--replay-speed", "1.2.3"},
        {"--replay", "x.jsonl", "--replay-speed", "2000000"},
        {"--replay", "x.jsonl", "--replay-timeout", "0"},
        {"--no-window", "--listen", "--replay-speed", "2"},
        {"--no-window", "--listen", "--replay-timeout", "5"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(Joined(arguments));
        const Finished run = RunProgram(arguments, runtime.Path);
        // A program that does not end stops the test here, since each further case could wait a
        // full minute as well.
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Output, "");
        EXPECT_TRUE(run.Error.starts_with("varnholt-tcp-socket: ")) << run.Error;
        // One line break in all, and, by the next check, at the very end: together they mean
        // exactly one complete line. The value "telnet\nsecond line" would bring a second break if
        // it were repeated as given.
        EXPECT_EQ(Count(run.Error, "\n"), 1u) << run.Error;
        EXPECT_TRUE(run.Error.ends_with("\n")) << run.Error;
        // The value "\x1b[31mred\x07" holds an escape and a bell character, so either would be
        // found here if the message repeated the value raw.
        EXPECT_EQ(run.Error.find_first_of("\x1b\x07\r"), std::string::npos) << "nothing a terminal acts on";
    }
}

// --hex is a switch of its own; without it the view stays off.
TEST(CommandLine, HexSwitchesTheHexViewOn)
{
    const auto parse = [](const QStringList& arguments) {
        return ParseCommandLine(arguments, [](const NetAddress&) { return true; });
    };
    // --mode follows --hex directly, so the check of Mode below also shows that the switch does
    // not take the next word as its value.
    const CommandLine on = parse({"varnholt-tcp-socket", "--hex", "--mode", "telnet"});
    // ExitStatus tests false for a command line that is taken and the program goes on. A refused
    // one carries 2 there and its message in Error, which is printed here if the check fails.
    EXPECT_FALSE(on.ExitStatus) << on.Error;
    EXPECT_TRUE(on.Request.HexView);
    EXPECT_EQ(on.Request.Mode, DemoMode::Telnet);
    const CommandLine off = parse({"varnholt-tcp-socket", "--mode", "telnet"});
    EXPECT_FALSE(off.ExitStatus) << off.Error;
    EXPECT_FALSE(off.Request.HexView);
}

// --log-file names the file as given; without it there is none.
TEST(CommandLine, LogFileNamesTheFile)
{
    const auto parse = [](const QStringList& arguments) {
        return ParseCommandLine(arguments, [](const NetAddress&) { return true; });
    };
    // The blank in the name shows that the value is not split, and --listen after it that the
    // option takes one word and no more.
    const CommandLine named = parse({"varnholt-tcp-socket", "--log-file", "/tmp/a log.txt", "--listen"});
    EXPECT_FALSE(named.ExitStatus) << named.Error;
    EXPECT_EQ(named.Request.LogFile, "/tmp/a log.txt");
    // The form with an equals sign must give the same result as a separate word.
    EXPECT_EQ(parse({"varnholt-tcp-socket", "--log-file=x.log"}).Request.LogFile, "x.log");
    // LogFile itself tests false when the option is missing, so no name is told apart from a name;
    // an empty name is refused, as the list of bad command lines shows.
    EXPECT_FALSE(parse({"varnholt-tcp-socket", "--listen"}).Request.LogFile);
}

// --record and --replay name their files as given; --replay is the terminal's, with its speed
// and timeout, 1 and 10 s unless given.
TEST(CommandLine, RecordAndReplayNameTheirFiles)
{
    const auto parse = [](const QStringList& arguments) {
        return ParseCommandLine(arguments, [](const NetAddress&) { return true; });
    };
    // --no-window is needed here: --record with --listen alone is among the refused command lines
    // above.
    const CommandLine recording = parse({"varnholt-tcp-socket", "--no-window", "--listen", "--record", "/tmp/a b.jsonl"});
    EXPECT_FALSE(recording.ExitStatus) << recording.Error;
    EXPECT_EQ(recording.Request.Record, "/tmp/a b.jsonl");
    EXPECT_FALSE(recording.Request.Replay);
    // --port may go with --replay, while --listen, --mode and --frame beside it are refused in the
    // first test.
    const CommandLine replay = parse({"varnholt-tcp-socket", "--replay", "r.jsonl", "--port", "2001"});
    EXPECT_FALSE(replay.ExitStatus) << replay.Error;
    // --no-window was not given: --replay sets it by itself.
    EXPECT_TRUE(replay.NoWindow);
    EXPECT_EQ(replay.Request.Replay, "r.jsonl");
    EXPECT_EQ(replay.Request.ReplaySpeed, 1.0);
    EXPECT_EQ(replay.Request.ReplayTimeoutSeconds, 10);
    const CommandLine tuned =
        parse({"varnholt-tcp-socket", "--replay", "r.jsonl", "--replay-speed", "0.5", "--replay-timeout", "30"});
    EXPECT_FALSE(tuned.ExitStatus) << tuned.Error;
    // 0.5 has an exact binary form, so comparing for equality is sound here, as it is for 1.0 and
    // 0.0.
    EXPECT_EQ(tuned.Request.ReplaySpeed, 0.5);
    EXPECT_EQ(tuned.Request.ReplayTimeoutSeconds, 30);
    // Speed 0 is the lowest value taken and must come through as 0.0, not as the default 1; -1 is
    // among the refused values above.
    EXPECT_EQ(parse({"varnholt-tcp-socket", "--replay", "r.jsonl", "--replay-speed", "0"}).Request.ReplaySpeed, 0.0);
}

// --tls switches TLS on for either role and the options beside it fill in its settings, the
// same for a client's and a server's where both take them; without --tls, TLS stays off.
TEST(CommandLine, TlsOptionsFillInTheSettingsOfEitherRole)
{
    // Puts the program's name in front, so the cases below list just the options. An option in
    // first place would otherwise be taken for the name.
    const auto parse = [](const QStringList& arguments) {
        QStringList all = {QStringLiteral("varnholt-tcp-socket")};
        all += arguments;
        return ParseCommandLine(all, [](const NetAddress&) { return true; });
    };
    const CommandLine none = parse({"--listen"});
    EXPECT_FALSE(none.Request.Tls.Enabled);

    // Each option gets a value of its own, so one stored in the wrong field shows up. With --tls
    // the host may be the name localhost, which the first test has refused without it.
    const CommandLine client = parse({"--connect", "localhost", "--tls", "--tls-ca", "ca file.pem", "--tls-insecure",
                                      "--tls-cert", "me.pem", "--tls-key", "me.key", "--alpn", "h2,http/1.1",
                                      "--tls-min", "1.3", "--tls-timeout", "0"});
    // Asserted and not just expected, because the settings of a refused command line would say
    // nothing in the checks that follow.
    ASSERT_FALSE(client.ExitStatus) << client.Error;
    const TlsRequest& c = client.Request.Tls;
    EXPECT_TRUE(c.Enabled);
    EXPECT_EQ(c.Client.CaFile, "ca file.pem");
    EXPECT_TRUE(c.Client.AcceptAnyCertificate);
    EXPECT_EQ(c.Client.CertificateFile, "me.pem");
    EXPECT_EQ(c.Client.KeyFile, "me.key");
    // The list is split at the commas and keeps its order: "h2,http/1.1" gives two names, and the
    // slash stays inside the second.
    EXPECT_EQ(c.Client.Alpn, (std::vector<std::string>{"h2", "http/1.1"}));
    EXPECT_EQ(c.Client.MinimumVersion, TlsVersion::Tls13);
    // A given 0 is kept as 0 and not replaced by the default, which the plain server below shows
    // to be 10000 ms.
    EXPECT_EQ(c.Client.HandshakeLimitMs, 0u);

    // The same --tls-cert, --tls-key and --alpn as for the client must end up in the Server
    // settings here, because --listen gives the role. --tls-min is left out to show its default.
    const CommandLine server = parse({"--listen", "--tls", "--tls-cert", "s.pem", "--tls-key", "s.key",
                                      "--tls-verify-client", "clients.pem", "--alpn", "x", "--tls-timeout", "3"});
    ASSERT_FALSE(server.ExitStatus) << server.Error;
    const TlsRequest& s = server.Request.Tls;
    EXPECT_EQ(s.Server.CertificateFile, "s.pem");
    EXPECT_EQ(s.Server.KeyFile, "s.key");
    EXPECT_EQ(s.Server.ClientCaFile, "clients.pem");
    EXPECT_EQ(s.Server.Alpn, std::vector<std::string>{"x"});
    EXPECT_EQ(s.Server.MinimumVersion, TlsVersion::Tls12);
    // The option counts seconds and the setting milliseconds: 3 becomes 3000.
    EXPECT_EQ(s.Server.HandshakeLimitMs, 3000u);

    // --tls alone is enough for a server: the certificate's name stays empty and the time limit
    // takes its default of 10 seconds.
    const CommandLine plain = parse({"--listen", "--tls"});
    ASSERT_FALSE(plain.ExitStatus) << plain.Error;
    EXPECT_TRUE(plain.Request.Tls.Server.CertificateFile.empty()) << "a self-signed certificate";
    EXPECT_EQ(plain.Request.Tls.Server.HandshakeLimitMs, 10000u);

    // Error is a part of the message and is looked for inside it, so a case can leave out the
    // rest, such as the 256 letters the message may repeat. That name is one longer than the 255
    // bytes allowed, and "h2," is refused because an empty name follows its comma. The certificate
    // and the key are each given alone, as either is useless without the other.
    struct Bad {
        QStringList Arguments;
        const char* Error;
    } const bad[] = {
        {{"--listen", "--tls-ca", "x"}, "--tls-ca needs --tls"},
        {{"--listen", "--alpn", "h2"}, "--alpn needs --tls"},
        {{"--listen", "--tls", "--tls-cert", "s.pem"}, "--tls-cert and --tls-key go together"},
        {{"--listen", "--tls", "--tls-key", "s.key"}, "--tls-cert and --tls-key go together"},
        {{"--listen", "--tls", "--tls-cert", ""}, "--tls-cert needs a file name"},
        {{"--listen", "--tls", "--tls-insecure"}, "--tls-insecure is for a client, not with --listen"},
        {{"--listen", "--tls", "--tls-ca", "ca.pem"}, "--tls-ca is for a client, not with --listen"},
        {{"--connect", "::1", "--tls", "--tls-verify-client", "ca.pem"},
         "--tls-verify-client is for a server, not with --connect"},
        {{"--listen", "--tls", "--alpn", "h2,"}, "--alpn must be names of 1 to 255 bytes between commas, not 'h2,'"},
        {{"--listen", "--tls", "--alpn", QString(256, QLatin1Char('a'))}, "--alpn must be names of 1 to 255 bytes"},
        {{"--listen", "--tls", "--tls-min", "1.1"}, "--tls-min must be 1.2 or 1.3, not '1.1'"},
        {{"--listen", "--tls", "--tls-timeout", "-1"}, "--tls-timeout must be a number of seconds from 0 to 86400"},
        {{"--listen", "--tls", "--tls-timeout", "86401"}, "--tls-timeout must be a number of seconds from 0 to 86400"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.Arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine refused = parse(b.Arguments);
        EXPECT_EQ(refused.ExitStatus, 2);
        EXPECT_NE(refused.Error.find(b.Error), std::string::npos) << refused.Error;
    }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithStatus0)
{
    const TempDirectory runtime("CommandLine");
    // The environment names a platform that does not exist, so status 0 also shows that no window
    // was needed. Ended needs no check of its own: a run that did not end has status -1.
    const Finished version = RunProgram({"--version"}, runtime.Path);
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Output, "Varnholt TCP Socket 1.5\n");
    EXPECT_EQ(version.Error, "");

    const Finished help = RunProgram({"--help"}, runtime.Path);
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Error, "");
    // The option names are looked for one by one, wherever they stand, so their order and
    // descriptions can change without breaking the test.
    for (const char* option :
         {"--mode <mode>", "--port <N>", "--bind <ADDR>", "--listen", "--connect <HOST>", "-4, --ipv4", "-6, --ipv6", "--hex", "--log-file <FILE>",
          "--no-window"})
        EXPECT_NE(help.Output.find(option), std::string::npos) << option << "\n" << help.Output;
    EXPECT_TRUE(help.Output.starts_with("Usage: varnholt-tcp-socket [options]")) << help.Output;
}

// The real program, offscreen, listens or connects as its options say.
TEST(CommandLine, ListenAndConnectStartTheRealProgramAsAServerOrAClient)
{
    const TempDirectory runtime("CommandLine");
    // Qt's offscreen platform opens windows without a display, so the window program can run in
    // full on a machine that has none.
    const ChildProcessOptions offscreen = ProgramEnvironment("offscreen", runtime.Path);
    {
        const uint16_t port = FreePort();
        const std::string logFile = runtime.Path + "/window.log";
        ChildProcess server;
        ASSERT_TRUE(server.Start(PROGRAM_PATH, {"--mode", "telnet", "--port", std::to_string(port), "--bind",
                                                "127.0.0.1", "--listen", "--log-file", logFile},
                                 offscreen));
        Fd peer;
        // The assignment inside the condition is meant: each try replaces peer, and the first
        // connection that succeeds stays open in it. Tries before the program listens fail and are
        // repeated.
        EXPECT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)))
            << "the program listens on the port given, not on Telnet's 23";
        EXPECT_FALSE(ConnectTo(htonl(0x7F000002), port)) << "bound to 127.0.0.1 alone, not to every address";
        // The window's log file, from the options on.
        const std::string listening = " Listening (127.0.0.1) on Port " + std::to_string(port) + ".... ";
        // The other process writes the file in its own time, so it is read again until the line is
        // there.
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(logFile).find(listening) != std::string::npos; },
                              std::chrono::seconds(60)))
            << ReadWholeFile(logFile);
        const std::string logged = ReadWholeFile(logFile);
        EXPECT_TRUE(IsStamp(logged));
        // The text of the first line begins at offset 24, behind its time stamp. The 28 characters
        // compared reach up to the M, and what follows is left open.
        EXPECT_EQ(logged.substr(24, 28), "Compiled as MBCS, RELEASE, M") << "the start-up line first";
    }
    {
        uint16_t port = 0;
        // The listener comes first and fills in port, so the program started below finds somebody
        // to connect to.
        const Fd listener = ListenOnLoopback(port);
        ASSERT_TRUE(listener);
        ChildProcess client;
        ASSERT_TRUE(client.Start(PROGRAM_PATH, {"--connect", "127.0.0.1", "--port", std::to_string(port)}, offscreen));
        // poll with a timeout of 0 only looks: it returns 1 once a connection waits in the
        // listener's queue. AcceptOne is called after that, so it has something to take.
        const auto connecting = [&] {
            pollfd waiting{listener.Get(), POLLIN, 0};
            return poll(&waiting, 1, 0) == 1;
        };
        EXPECT_TRUE(WaitUntil(connecting, std::chrono::seconds(60))) << "the program connects to the port given";
        EXPECT_TRUE(AcceptOne(listener));
    }
    {
        // Qt's own options go on to Qt: here the platform that the environment does not give.
        const uint16_t port = FreePort();
        ChildProcess server;
        ASSERT_TRUE(server.Start(PROGRAM_PATH, {"-platform", "offscreen", "--port", std::to_string(port), "--listen"},
                                 ProgramEnvironment("no-such-platform", runtime.Path)));
        Fd peer;
        // A connection proves that the option won over the environment: with no-such-platform the
        // program could not have opened its window and listened.
        EXPECT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)))
            << server.ReadErrors();
    }
}

// The tests of the window itself, run in this process. Each makes its dialog with NewDialog and
// waits for the pane before it applies a request to it.
class CommandLineDialogTest : public LoopbackDialogFixture {
protected:
    CommandLineDialogTest() : LoopbackDialogFixture(false) {}
};

// In the window the options do what the controls and buttons do, with today's log lines.
TEST_F(CommandLineDialogTest, OptionsSetTheControlsAndPressTheButtons)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    const uint16_t port = FreePort();
    // The request is filled in by hand, so this test depends on what ApplyStartRequest does and
    // not on the parser.
    StartRequest request;
    request.Mode = DemoMode::Prefixed;
    request.Port = port;
    request.Bind = NetAddress::V4(Loopback());
    request.Listen = true;
    Dialog->ApplyStartRequest(request);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "Prefixed");
    EXPECT_EQ(int(Dialog->Core().Mode()), 1);
    // The port given must win over the one the mode brings along. A request for Telnet without a
    // port leaves 23 in this field, as the next test shows, so the mode has to be set before the
    // port.
    EXPECT_EQ(Child<QLineEdit>(*Dialog, "PortEdit")->text().toStdString(), std::to_string(port));
    // This is the last line that listening writes, so the whole pane can be compared once it has
    // come.
    ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
    EXPECT_EQ(PaneText(*Dialog), "Listening (127.0.0.1) on Port " + std::to_string(port) +
                                     ".... (waiting for FD_ACCEPT).\nMaximum idle time per client: 300 seconds\n")
        << "the mode change emptied the pane, as a pick in the list does";
    // Ends the listening before the second half, so that the pane is at rest when its text is
    // remembered.
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));

    // An empty request changes nothing.
    const std::string before = PaneText(*Dialog);
    Dialog->ApplyStartRequest(StartRequest{});
    // Two ticks of the window's timer give a line that should not be there the time to show up
    // before the comparison.
    WaitForTicks(2);
    EXPECT_EQ(PaneText(*Dialog), before);
    EXPECT_EQ(int(Dialog->Core().Mode()), 1);
}

// --frame in the window: its cut for what arrives and for what Send gives; a framing that
// is a preset picks that mode in the list.
TEST_F(CommandLineDialogTest, FrameCutsAndFramesBothWaysInTheWindow)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    const uint16_t port = FreePort();
    const std::string portText = std::to_string(port);
    // The option goes through the real parser and then into the dialog, so the test covers the way
    // from the text to the bytes on the wire. The variable is not const because the second half
    // uses it again.
    CommandLine line = ParseCommandLine({QStringLiteral("program"), QStringLiteral("--frame"), QStringLiteral("len:2:be"),
                                         QStringLiteral("--port"), QString::fromStdString(portText),
                                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--listen")},
                                        [](const NetAddress&) { return true; });
    ASSERT_FALSE(line.ExitStatus) << line.Error;
    Dialog->ApplyStartRequest(line.Request);
    // A two-byte length is not the framing of a preset, so the mode becomes Custom.
    EXPECT_EQ(Dialog->Core().Mode(), DemoMode::Custom);
    ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
    Fd peer = ConnectToLoopback(port);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(WaitForLog(*Dialog, "--> FD_ACCEPT"));
    // The size 9 is given because the text holds zero bytes, at which a plain literal would end.
    // The length counts its own two bytes: 7 stands for 2 + 5 and covers "hello". The last two
    // bytes announce a message of 5 of which nothing more comes.
    ASSERT_TRUE(SendAll(peer.Get(), std::string("\x00\x07hello\x00\x05", 9)));
    EXPECT_TRUE(WaitForLog(*Dialog, "Received entire message (5 Bytes): 'hello'")) << PaneText(*Dialog);
    // The second message stays in the buffer: 2 of its 5 bytes are there, and they must not be
    // given out as a message.
    EXPECT_TRUE(WaitForLog(*Dialog, "2 Bytes in RecvMemory (Length= 5 Byte) Waiting for more data...")) << PaneText(*Dialog);
    // The list holds the entry for all clients and then the client itself, so a count of 2 means
    // that Send has somebody to reach.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() >= 2; }, 10000));
    SetField(*Dialog, "TextEdit", QStringLiteral("pong"));
    Click(*Dialog, "SendButton");
    // Sending frames the text the same way: 4 bytes of "pong" and 2 of length make the 6 in the
    // header.
    EXPECT_EQ(ReceiveUpTo(peer.Get(), 6), std::string("\x00\x06pong", 6));
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));

    // The parser gets a backslash and an n and makes the line break itself. There is no --listen,
    // so this request changes the controls and starts nothing.
    line = ParseCommandLine({QStringLiteral("program"), QStringLiteral("--frame"), QStringLiteral("delim:\\n:max=100")},
                            [](const NetAddress&) { return true; });
    ASSERT_FALSE(line.ExitStatus) << line.Error;
    Dialog->ApplyStartRequest(line.Request);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "Telnet");
    // No --port was given, so the mode's own port replaces the one from the first half.
    EXPECT_EQ(Child<QLineEdit>(*Dialog, "PortEdit")->text().toStdString(), "23");
    // The limit from the option is kept although the mode shown is a preset.
    EXPECT_EQ(Dialog->Core().CurrentFraming().MaxMessage, 100u);
}

// Each line about the options is escaped as the log is for a terminal: C1 controls and bytes
// that are not UTF-8 as \xNN, line breaks as spaces; UTF-8 text and tabs as they are. The
// program's name too, in the error lines and in the help.
TEST(CommandLine, LinesAboutOptionsAreEscapedForATerminal)
{
    const TempDirectory runtime("CommandLine");
    // Error is just the middle of the expected line; the name in front and the hint about --help
    // behind it are added where the line is compared.
    struct Case {
        std::string Program;  // a link to the program under this name, or the program itself
        std::vector<std::string> Arguments;
        std::string Error;
    };
    const std::string program = "varnholt-tcp-socket";
    // Some literals are split, as in "\xc2\x9b" "31m", because a hex escape takes in every hex
    // digit that follows and would swallow the 3 and the 1. The bytes c2 9b and c2 85 are C1
    // controls in valid UTF-8 and get escaped all the same; ff cannot occur in UTF-8, and a c2 at
    // the end lacks its second byte. In "a\nb\rc\td" each line break becomes one blank and the tab
    // stays.
    const Case cases[] = {
        {program, {"--mode", "\xc2\x9b" "31m"}, "--mode must be normal, prefixed or telnet, not '\\xc2\\x9b31m'"},
        {program, {"--mode", "\x1b[31m\x07"}, "--mode must be normal, prefixed or telnet, not '\\x1b[31m\\x07'"},
        {program, {"--mode", "a\nb\rc\td"}, "--mode must be normal, prefixed or telnet, not 'a b c\td'"},
        {program, {"--mode", "caf\xc3\xa9"}, "--mode must be normal, prefixed or telnet, not 'caf\xc3\xa9'"},
        {program, {"--port", "\xff\xc2"}, "--port must be a number from 0 to 65535, not '\\xff\\xc2'"},
        {program, {"--bind", "\xe2\x80\xae" "1"}, "--bind must be an IPv4 or IPv6 address, not '\xe2\x80\xae" "1'"},
        {program, {"--bogus\xc2\x85"}, "Unknown option 'bogus\\xc2\\x85'."},
        {program, {"caf\xe9"}, "unexpected argument 'caf\\xe9'"},
        {"name\xc2\x9bx", {"--bogus"}, "Unknown option 'bogus'."},
        {"two\nlines\x1b", {"--bogus"}, "Unknown option 'bogus'."},
    };
    // How each name must appear in the output. The lookup below uses at, which throws for a
    // missing name, so a new name among the cases needs an entry here too.
    const std::map<std::string, std::string> shownNames = {
        {program, program}, {"name\xc2\x9bx", "name\\xc2\\x9bx"}, {"two\nlines\x1b", "two lines\\x1b"}};
    const ChildProcessOptions environment = ProgramEnvironment("no-such-platform", runtime.Path);
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.Arguments));
        std::string path = PROGRAM_PATH;
        if (c.Program != program) {
            path = runtime.Path + "/" + c.Program;
            // The program shows the name it was started under, so a link is enough to test an odd
            // one. A file name on Linux may hold any byte but a slash and zero, hence also the
            // line break.
            std::filesystem::create_symlink(PROGRAM_PATH, path);
        }
        const std::string shown = shownNames.at(c.Program);
        const Finished run = RunToEnd(path, c.Arguments, environment);
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.Status, 2);
        // All of standard error is compared, so a raw control byte or a second line anywhere in it
        // makes the test fail.
        EXPECT_EQ(run.Error, shown + ": " + c.Error + " (see --help)\n");
        if (c.Program != program) {
            const Finished help = RunToEnd(path, {"--help"}, environment);
            EXPECT_EQ(help.Status, 0);
            EXPECT_TRUE(help.Output.starts_with("Usage: " + shown + " [options]\n")) << help.Output;
            // The link is taken away after its last use: create_symlink throws when the name
            // exists, so a later case could not use the same name otherwise.
            std::filesystem::remove(path);
        }
    }
}

// --help-all shows Qt's options, which --help leaves out; both go on to Qt as before.
TEST(CommandLine, HelpAllShowsTheToolkitOptions)
{
    const TempDirectory runtime("CommandLine");
    const Finished help = RunProgram({"--help"}, runtime.Path);
    const Finished all = RunProgram({"--help-all"}, runtime.Path);
    ASSERT_EQ(all.Status, 0);
    EXPECT_EQ(all.Error, "");
    EXPECT_NE(all.Output, help.Output);
    EXPECT_TRUE(all.Output.starts_with("Usage: varnholt-tcp-socket [options]\n")) << all.Output;
    for (const char* option : {"--mode <mode>", "--log-file <FILE>", "--no-window", "--platform <name[:options]>",
                               "--style <style>", "--display <display>", "--stylesheet <file>", "--reverse"}) {
        const size_t at = all.Output.find(option);
        ASSERT_NE(at, std::string::npos) << option << "\n" << all.Output;
        // Cuts from the option to the end of its line. Without a line break the count becomes very
        // large, and substr then stops at the end of the text.
        const std::string line = all.Output.substr(at, all.Output.find('\n', at) - at);
        // More than four characters must follow the option, which blanks alone at the end of a
        // short line would hardly fill. For --reverse, 9 characters long, the rest of the line has
        // to be at least 14.
        EXPECT_GT(line.size(), std::string(option).size() + 4) << "a description beside it: " << line;
    }
    // Looking for --style finds --stylesheet as well, so these three cover four of the names
    // above.
    for (const char* option : {"--platform", "--style", "--display"})
        EXPECT_EQ(help.Output.find(option), std::string::npos) << option;
}

// A file name is bytes: one that is not UTF-8, in a folder whose name is not either, is
// written exactly as given.
TEST(CommandLine, LogFileNameKeepsEveryByte)
{
    // Without a window and in the window, which opens the file itself.
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "no window");
        const TempDirectory runtime("CommandLine");
        // The bytes ff and fe do not occur in UTF-8 at all, so converting the path to text and
        // back would lose them.
        const std::string folder = runtime.Path + "/dir\xff\xfe";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        // Two different breaks of UTF-8: e9 announces more bytes but a blank follows, and c3 is
        // followed by 28, an opening bracket, instead of a continuation byte. The blank also shows
        // that the name is not split.
        const std::string name = "caf\xe9 \xc3\x28.log";
        const std::string path = folder + "/" + name;
        ChildProcess program;
        // Both runs take the same arguments but for the first, where --hex merely fills the place
        // of --no-window. Port 0 leaves the choice to the system, since the test needs the log
        // line and not a connection.
        ASSERT_TRUE(program.Start(PROGRAM_PATH,
                                  {window ? "--hex" : "--no-window", "--listen", "--port", "0", "--log-file", path},
                                  ProgramEnvironment(window ? "offscreen" : "no-such-platform", runtime.Path)));
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(path).find(" Listening (") != std::string::npos; },
                              std::chrono::seconds(60)))
            << program.ReadErrors();
        // A listening program does not end by itself. It is stopped once the line is in the file,
        // before the folder is listed.
        program.Kill();
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            entries.push_back(entry.path().filename().string());
        // One entry with exactly these bytes: a name changed on the way would stand here instead
        // of it or beside it.
        EXPECT_EQ(entries, std::vector<std::string>{name});
    }
}

// Without a display the window program says so on one line and ends with status 2: when
// nothing names one, and when the one named cannot be opened. A platform that needs none
// still runs.
TEST(CommandLine, NoDisplayGivesOneLineAndStatus2)
{
    const TempDirectory runtime("CommandLine");
    ChildProcessOptions options;
    // No QT_QPA_PLATFORM here: a case that wants one puts it among env's words.
    options.Environment = {"XDG_RUNTIME_DIR=" + runtime.Path};
    struct Case {
        std::vector<std::string> Environment;  // env's NAME=value before the program
        std::vector<std::string> Arguments;
        std::string Reason;
    };
    // The first four name no display, through the environment or through -platform, and the last
    // two name one that cannot be opened. In the last, the value shown has its escape and bell
    // characters written as \x1b and \x07, so the message stays one plain line.
    const Case cases[] = {
        {{}, {}, "DISPLAY is not set"},
        {{}, {"--mode", "telnet", "--listen", "--port", "0"}, "DISPLAY is not set"},
        {{"QT_QPA_PLATFORM=xcb"}, {}, "DISPLAY is not set"},
        {{}, {"-platform", "xcb"}, "DISPLAY is not set"},
        {{"DISPLAY=:9999"}, {}, "Qt's platform plugin could not start; DISPLAY is :9999"},
        {{"DISPLAY=:9999\x1b]0;t\x07"}, {}, "Qt's platform plugin could not start; DISPLAY is :9999\\x1b]0;t\\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.Environment) + " " + Joined(c.Arguments));
        std::vector<std::string> words = WithoutDisplay(c.Arguments);
        // Index 6 lies behind the three -u pairs and before the program's path. For DISPLAY=:9999
        // env thus first drops the inherited DISPLAY and then sets the new one.
        words.insert(words.begin() + 6, c.Environment.begin(), c.Environment.end());
        // env replaces itself with the program, so the exit status and both streams read here are
        // the program's own.
        const Finished run = RunToEnd("env", words, options);
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Output, "");
        EXPECT_EQ(run.Error, "varnholt-tcp-socket: no display found (" + c.Reason +
                                 "); start it from a desktop session, or use --no-window\n");
    }
    // The second platform has a parameter behind a colon, so the check for a display must go by
    // the name in front of it.
    for (const std::vector<std::string>& offscreen :
         {std::vector<std::string>{"-platform", "offscreen"}, std::vector<std::string>{"-platform", "minimal:x=1"}}) {
        const uint16_t port = FreePort();
        std::vector<std::string> arguments = offscreen;
        arguments.insert(arguments.end(), {"--listen", "--port", std::to_string(port)});
        ChildProcess program;
        ASSERT_TRUE(program.Start("env", WithoutDisplay(arguments), options));
        Fd peer;
        EXPECT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)))
            << program.ReadErrors();
    }
}

// A port is decimal digits, any number of leading zeros, 0 to 65535.
TEST(CommandLine, PortTakesDigitsWithAnyLeadingZeros)
{
    // What counts is the value, not the length: ten thousand zeros are 0, and with 80 behind them
    // they are port 80.
    const std::pair<std::string, int32_t> taken[] = {
        {"0", 0}, {"01", 1}, {"00000", 0}, {"0002000", 2000}, {"65535", 65535}, {"000065535", 65535},
        {std::string(10000, '0'), 0}, {std::string(10000, '0') + "80", 80},
    };
    for (const auto& [text, port] : taken) {
        // Cuts the text short, so that a failure in a case of ten thousand digits does not bury
        // its own message.
        SCOPED_TRACE(text.substr(0, 40));
        const CommandLine parsed = Parse({"varnholt-tcp-socket", "--port", text});
        EXPECT_FALSE(parsed.ExitStatus) << parsed.Error;
        EXPECT_EQ(parsed.Request.Port, port);
    }
    // 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1: a sum that wraps at 32 or 64
    // bits would take either for port 1. Signs, blanks, hex and exponents are refused even where
    // the value would fit, such as "+1" and "-0". The last text is a digit of another script,
    // handed over by Parse as two separate characters.
    const std::string refused[] = {
        "", "65536", "000065536", "4294967297", "18446744073709551617", "99999999999999999999",
        std::string(10000, '9'), "1" + std::string(10000, '0'), "+1", "-0", " 1", "1 ", "0x10", "1e3", "\xd9\xa3",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        const CommandLine parsed = Parse({"varnholt-tcp-socket", "--port", text});
        EXPECT_EQ(parsed.ExitStatus, 2);
        // Compared up to the opening quote, since the rest depends on the text refused.
        EXPECT_TRUE(parsed.Error.starts_with("varnholt-tcp-socket: --port must be a number from 0 to 65535, not '"))
            << parsed.Error;
    }
}
