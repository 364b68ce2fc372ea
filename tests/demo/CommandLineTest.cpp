// The program's command line, run as the real program: good and bad command lines, and
// options that set the window's controls and press its buttons.
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <QProcess>

#include <poll.h>

#include <gtest/gtest.h>

#include <string>

using namespace TestPeers;

namespace {

struct Finished {
    int Status = -1;
    bool Ended = false;
    std::string Output;
    std::string Error;
};

// The program with these arguments; it must end by itself. QT_QPA_PLATFORM names no
// platform that exists, so a program that opened a window would fail instead.
Finished RunProgram(const QStringList& arguments, const std::string& runtimeDirectory)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDirectory));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(PROGRAM_PATH), arguments);
    Finished run;
    run.Ended = program.waitForFinished(60000);
    if (!run.Ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    run.Status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.Output = program.readAllStandardOutput().toStdString();
    run.Error = program.readAllStandardError().toStdString();
    return run;
}

}  // namespace

TEST(CommandLine, BadOptionsGiveOneLineAndStatus2BeforeAnyWindow)
{
    const TempDirectory runtime("CommandLine");
    const QStringList cases[] = {
        {QStringLiteral("--bogus")},
        {QStringLiteral("-x")},
        {QStringLiteral("--mode"), QStringLiteral("fast")},
        {QStringLiteral("--mode"), QStringLiteral("")},
        {QStringLiteral("--mode")},
        {QStringLiteral("--port"), QStringLiteral("65536")},
        {QStringLiteral("--port"), QStringLiteral("-1")},
        {QStringLiteral("--port"), QStringLiteral("12a")},
        {QStringLiteral("--port"), QStringLiteral("99999999999999999999")},
        {QStringLiteral("--port")},
        {QStringLiteral("--bind"), QStringLiteral("1.2.3")},
        {QStringLiteral("--bind"), QStringLiteral("192.0.2.1")},  // no address of this host
        {QStringLiteral("--connect"), QStringLiteral("300.1.1.1")},
        {QStringLiteral("--connect"), QStringLiteral("localhost")},
        {QStringLiteral("--listen"), QStringLiteral("--connect"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("extra")},
        {QStringLiteral("--mode"), QStringLiteral("telnet\nsecond line")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const Finished run = RunProgram(arguments, runtime.Path);
        ASSERT_TRUE(run.Ended);
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Output, "");
        EXPECT_TRUE(run.Error.starts_with("varnholt-tcp-socket: ")) << run.Error;
        EXPECT_EQ(Count(run.Error, "\n"), 1u) << run.Error;
        EXPECT_TRUE(run.Error.ends_with("\n")) << run.Error;
    }
}

TEST(CommandLine, HelpAndVersionPrintAndEndWithStatus0)
{
    const TempDirectory runtime("CommandLine");
    const Finished version = RunProgram({QStringLiteral("--version")}, runtime.Path);
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Output, "Varnholt TCP Socket 1.5\n");
    EXPECT_EQ(version.Error, "");

    const Finished help = RunProgram({QStringLiteral("--help")}, runtime.Path);
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Error, "");
    for (const char* option : {"--mode <mode>", "--port <N>", "--bind <ADDR>", "--listen", "--connect <ADDR>"})
        EXPECT_NE(help.Output.find(option), std::string::npos) << option << "\n" << help.Output;
    EXPECT_TRUE(help.Output.starts_with("Usage: varnholt-tcp-socket [options]")) << help.Output;
}

// The real program, offscreen, listens or connects as its options say.
TEST(CommandLine, ListenAndConnectStartTheRealProgramAsAServerOrAClient)
{
    const TempDirectory runtime("CommandLine");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.Path));

    {
        const uint16_t port = FreePort();
        QProcess server;
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral(PROGRAM_PATH), {QStringLiteral("--mode"), QStringLiteral("telnet"),
                                                    QStringLiteral("--port"), QString::number(port),
                                                    QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                                                    QStringLiteral("--listen")});
        ASSERT_TRUE(server.waitForStarted(30000));
        Fd peer;
        EXPECT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)))
            << "the program listens on the port given, not on Telnet's 23";
        server.kill();
        server.waitForFinished(30000);
    }
    {
        uint16_t port = 0;
        const Fd listener = ListenOnLoopback(port);
        ASSERT_TRUE(listener);
        QProcess client;
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(PROGRAM_PATH), {QStringLiteral("--connect"), QStringLiteral("127.0.0.1"),
                                                    QStringLiteral("--port"), QString::number(port)});
        ASSERT_TRUE(client.waitForStarted(30000));
        const auto connecting = [&] {
            pollfd waiting{listener.Get(), POLLIN, 0};
            return poll(&waiting, 1, 0) == 1;
        };
        EXPECT_TRUE(WaitUntil(connecting, std::chrono::seconds(60))) << "the program connects to the port given";
        EXPECT_TRUE(AcceptOne(listener));
        client.kill();
        client.waitForFinished(30000);
    }
}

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
    StartRequest request;
    request.Mode = DemoMode::Prefixed;
    request.Port = port;
    request.BindIp = Loopback();
    request.Listen = true;
    Dialog->ApplyStartRequest(request);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "Prefixed");
    EXPECT_EQ(int(Dialog->Core().Mode()), 1);
    EXPECT_EQ(Child<QLineEdit>(*Dialog, "PortEdit")->text().toStdString(), std::to_string(port));
    ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
    EXPECT_EQ(PaneText(*Dialog), "Listening (127.0.0.1) on Port " + std::to_string(port) +
                                     ".... (waiting for FD_ACCEPT).\nMaximum idle time per client: 300 seconds\n")
        << "the mode change emptied the pane, as a pick in the list does";
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));

    // An empty request changes nothing.
    const std::string before = PaneText(*Dialog);
    Dialog->ApplyStartRequest(StartRequest{});
    WaitForTicks(2);
    EXPECT_EQ(PaneText(*Dialog), before);
    EXPECT_EQ(int(Dialog->Core().Mode()), 1);
}
