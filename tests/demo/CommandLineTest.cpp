// The program's command line, run as the real program: good and bad command lines, and
// options that set the window's controls and press its buttons.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestPeers;

namespace {

// The initial values describe a program that did not start or did not end; -1 can't be mistaken
// for the expected 0 or 2.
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
    // With a runtime directory of the test's own, instances running elsewhere don't enter the
    // count.
    options.Environment = {"QT_QPA_PLATFORM=" + platform, "XDG_RUNTIME_DIR=" + runtimeDirectory};
    return options;
}

// The program with these arguments; it must end by itself. QT_QPA_PLATFORM names no
// platform that exists, so a program that opened a window would fail instead.
Finished RunProgram(const std::vector<std::string>& arguments, const std::string& runtimeDirectory)
{
    ChildProcess program;
    Finished run;
    // A failed start returns the untouched defaults, so Ended is false for the caller to check.
    if (!program.Start(PROGRAM_PATH, arguments, ProgramEnvironment("no-such-platform", runtimeDirectory)))
        return run;
    run.Ended = program.WaitForFinished(std::chrono::seconds(60));
    // An exit code exists only after the end, so a timeout leaves -1.
    run.Status = run.Ended ? program.ExitCode() : -1;
    run.Output = program.ReadOutput();
    run.Error = program.ReadErrors();
    return run;
}

// Serves only to name the case in a failure message; an empty argument shows as a trailing space.
std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

TEST(CommandLine, BadOptionsGiveOneLineAndStatus2BeforeAnyWindow)
{
    const TempDirectory runtime("CommandLine");
    // Among the ports, 65536 is one more than 16 bits hold and the twenty nines overflow even 64
    // bits, so neither may wrap round to a valid number. The modes with a line feed or an escape
    // sequence test the quoting of bad input: printed raw, they would break the single line or act
    // on the terminal.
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
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(Joined(arguments));
        const Finished run = RunProgram(arguments, runtime.Path);
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Output, "");
        EXPECT_TRUE(run.Error.starts_with("varnholt-tcp-socket: ")) << run.Error;
        // One line feed in all, and that one at the end, together mean exactly one complete line.
        EXPECT_EQ(Count(run.Error, "\n"), 1u) << run.Error;
        EXPECT_TRUE(run.Error.ends_with("\n")) << run.Error;
        EXPECT_EQ(run.Error.find_first_of("\x1b\x07\r"), std::string::npos) << "nothing a terminal acts on";
    }
}

// --hex is a switch of its own; without it the view stays off.
TEST(CommandLine, HexSwitchesTheHexViewOn)
{
    // Parses in the test's own process, without starting the program. The callback answers yes to
    // whatever value it is given.
    const auto parse = [](const QStringList& arguments) {
        return ParseCommandLine(arguments, [](uint32_t) { return true; });
    };
    const CommandLine on = parse({"varnholt-tcp-socket", "--hex", "--mode", "telnet"});
    // ExitStatus is set only when the program should end at once, so an empty one means the start
    // goes on.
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
        return ParseCommandLine(arguments, [](uint32_t) { return true; });
    };
    // The space in the name must survive, and the option behind it must not be taken as part of
    // it.
    const CommandLine named = parse({"varnholt-tcp-socket", "--log-file", "/tmp/a log.txt", "--listen"});
    EXPECT_FALSE(named.ExitStatus) << named.Error;
    EXPECT_EQ(named.Request.LogFile, "/tmp/a log.txt");
    // The value may also follow an equals sign, which a switch such as --hex refuses.
    EXPECT_EQ(parse({"varnholt-tcp-socket", "--log-file=x.log"}).Request.LogFile, "x.log");
    EXPECT_FALSE(parse({"varnholt-tcp-socket", "--listen"}).Request.LogFile);
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithStatus0)
{
    const TempDirectory runtime("CommandLine");
    const Finished version = RunProgram({"--version"}, runtime.Path);
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Output, "Varnholt TCP Socket 1.5\n");
    EXPECT_EQ(version.Error, "");

    const Finished help = RunProgram({"--help"}, runtime.Path);
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Error, "");
    // Only the presence of each option is checked, so descriptions and layout can change freely.
    for (const char* option :
         {"--mode <mode>", "--port <N>", "--bind <ADDR>", "--listen", "--connect <ADDR>", "--hex", "--log-file <FILE>",
          "--no-window"})
        EXPECT_NE(help.Output.find(option), std::string::npos) << option << "\n" << help.Output;
    EXPECT_TRUE(help.Output.starts_with("Usage: varnholt-tcp-socket [options]")) << help.Output;
}

// The real program, offscreen, listens or connects as its options say.
TEST(CommandLine, ListenAndConnectStartTheRealProgramAsAServerOrAClient)
{
    const TempDirectory runtime("CommandLine");
    const ChildProcessOptions offscreen = ProgramEnvironment("offscreen", runtime.Path);
    {
        const uint16_t port = FreePort();
        const std::string logFile = runtime.Path + "/window.log";
        ChildProcess server;
        ASSERT_TRUE(server.Start(PROGRAM_PATH, {"--mode", "telnet", "--port", std::to_string(port), "--bind",
                                                "127.0.0.1", "--listen", "--log-file", logFile},
                                 offscreen));
        Fd peer;
        // The program needs time to start, so the connection is tried again until it succeeds. The
        // assignment inside the condition keeps that socket open in peer after the wait.
        EXPECT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)))
            << "the program listens on the port given, not on Telnet's 23";
        EXPECT_FALSE(ConnectTo(htonl(0x7F000002), port)) << "bound to 127.0.0.1 alone, not to every address";
        // The window's log file, from the options on.
        const std::string listening = " Listening (127.0.0.1) on Port " + std::to_string(port) + ".... ";
        // Another process writes the file, so the line may arrive later than the connection and
        // has to be waited for.
        EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(logFile).find(listening) != std::string::npos; },
                              std::chrono::seconds(60)))
            << ReadWholeFile(logFile);
        const std::string logged = ReadWholeFile(logFile);
        EXPECT_TRUE(IsStamp(logged));
        // The time stamp takes the first 24 characters, and the 28 behind it are the start of the
        // message.
        EXPECT_EQ(logged.substr(24, 28), "Compiled as MBCS, RELEASE, M") << "the start-up line first";
    }
    {
        uint16_t port = 0;
        // Passing port as 0 lets the helper choose one and write it back, so the client can be
        // told the number.
        const Fd listener = ListenOnLoopback(port);
        ASSERT_TRUE(listener);
        ChildProcess client;
        ASSERT_TRUE(client.Start(PROGRAM_PATH, {"--connect", "127.0.0.1", "--port", std::to_string(port)}, offscreen));
        // A listening socket becomes readable when a connection is waiting. The timeout of 0 makes
        // this a mere look, leaving the connection for AcceptOne below.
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
        // The environment names a platform that doesn't exist, so the program can reach listening
        // only if -platform was handed on.
        ASSERT_TRUE(server.Start(PROGRAM_PATH, {"-platform", "offscreen", "--port", std::to_string(port), "--listen"},
                                 ProgramEnvironment("no-such-platform", runtime.Path)));
        Fd peer;
        EXPECT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)))
            << server.ReadErrors();
    }
}

// Runs the dialog inside the test process, so a StartRequest can be handed over directly and the
// controls read back, which the tests that start PROGRAM_PATH can't do.
class CommandLineDialogTest : public LoopbackDialogFixture {
protected:
    CommandLineDialogTest() : LoopbackDialogFixture(false) {}
};

// In the window the options do what the controls and buttons do, with today's log lines.
TEST_F(CommandLineDialogTest, OptionsSetTheControlsAndPressTheButtons)
{
    NewDialog();
    // The start-up text has to be in the pane before the request empties it; arriving later, it
    // would spoil the exact comparison below.
    ASSERT_TRUE(WaitForPane(*Dialog));
    const uint16_t port = FreePort();
    StartRequest request;
    request.Mode = DemoMode::Prefixed;
    request.Port = port;
    request.BindIp = Loopback();
    request.Listen = true;
    Dialog->ApplyStartRequest(request);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "Prefixed");
    EXPECT_EQ(int(Dialog->Core().Mode()), 1);
    EXPECT_EQ(Child<QLineEdit>(*Dialog, "PortEdit")->text().toStdString(), std::to_string(port));
    // This is the last of the two expected lines, so waiting for it keeps the comparison from
    // seeing half the text.
    ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
    EXPECT_EQ(PaneText(*Dialog), "Listening (127.0.0.1) on Port " + std::to_string(port) +
                                     ".... (waiting for FD_ACCEPT).\nMaximum idle time per client: 300 seconds\n")
        << "the mode change emptied the pane, as a pick in the list does";
    Click(*Dialog, "CloseButton");
    // Waiting here puts the closing line into the text saved next, so that it can't look like an
    // effect of the empty request.
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));

    // An empty request changes nothing.
    const std::string before = PaneText(*Dialog);
    Dialog->ApplyStartRequest(StartRequest{});
    // Gives a delayed effect time to appear; compared at once, the pane would be unchanged in any
    // case.
    WaitForTicks(2);
    EXPECT_EQ(PaneText(*Dialog), before);
    // Prefixed is still set, so a request without a mode doesn't fall back to a default one.
    EXPECT_EQ(int(Dialog->Core().Mode()), 1);
}
