// The program without a window, run for real: its log on standard output, standard input
// as texts and commands, exit statuses, signals, a reader that goes away or lags, and what
// a peer's control characters do on a terminal.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/TestPeers.h"

#include <pty.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace TestPeers;

namespace {

// Nothing more arrives at peer for a short while.
bool StaysQuiet(const Fd& peer)
{
    // One byte is enough to disprove the silence. An ended stream also gives an empty result, so
    // this shows that nothing was sent, not that the connection is still open.
    return ReceiveUpTo(peer.Get(), 1, std::chrono::milliseconds(300)).empty();
}

}  // namespace

// Port 0 leaves the choice to the system, so the log line is the one place to learn the port. The
// test parses it from there and proves the number by connecting to it.
TEST(Console, AServerOnPort0LogsThePortTheSystemChose)
{
    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--port", "0", "--bind", "127.0.0.1", "--listen"}));
    const std::string front = "Listening (127.0.0.1) on Port ";
    // Waits for the text behind the number, so that the port is in the output whole before it is
    // parsed.
    ASSERT_TRUE(program.WaitForOutput(".... (waiting for FD_ACCEPT).\n")) << program.Output();
    const std::string& output = program.Output();
    const size_t at = output.find(front);
    ASSERT_NE(at, std::string::npos) << output;
    // stoul stops at the first character that is no digit: "40000.... (waiting" gives 40000.
    const unsigned long port = std::stoul(output.substr(at + front.size()));
    ASSERT_GT(port, 0u) << output;
    // Checked before the cast below, which would silently wrap a larger number: 65536 would become
    // 0.
    ASSERT_LE(port, 65535u) << output;

    Fd peer = ConnectToLoopback(uint16_t(port));
    ASSERT_TRUE(peer);
    EXPECT_NE(program.AcceptedClient(0), 0u) << program.Output();
}

// Runs the same exchange once per mode: two clients connect, one sends, then one typed line must
// reach both as that mode's wire bytes.
TEST(Console, AServerLogsEachModeAndSendsEachLineToAllClients)
{
    struct Case {
        std::string Mode;
        std::string Sent;
        // The prefixed mode logs the size of the whole block: 4 bytes of prefix and the 4 of
        // "ping" make 8. The telnet line is logged without its CR LF.
        std::string Logged;
    } const cases[] = {
        {"normal", "ping", "Received: 'ping'\n"},
        {"prefixed", Wire("prefixed", "ping"), "Received entire datablock (8 Bytes): 'ping'\n"},
        {"telnet", "ping\r\n", "Received entire line: 'ping'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(program.Listen(c.Mode, port)) << program.Output() << program.Errors();
        EXPECT_TRUE(program.Output().starts_with("Compiled as MBCS, RELEASE, MultiThreaded, Local IP = "));
        EXPECT_NE(program.Output().find("Listening (127.0.0.1) on Port " + std::to_string(port) +
                                        ".... (waiting for FD_ACCEPT).\n"),
                  std::string::npos);

        Fd first = ConnectToLoopback(port);
        // Waits for the first client to be accepted before the second connects, so that index 0
        // and index 1 surely mean first and second.
        const uint32_t firstSocket = program.AcceptedClient(0);
        Fd second = ConnectToLoopback(port);
        const uint32_t secondSocket = program.AcceptedClient(1);
        ASSERT_NE(secondSocket, 0u) << program.Output();
        ASSERT_TRUE(SendAll(first.Get(), c.Sent));
        EXPECT_TRUE(program.WaitForOutput(c.Logged)) << program.Output();

        // The doubled backslashes type the four characters \r\n as text; the last \n is the real
        // line feed that ends the input line. The program replaces the typed escapes, so 5
        // letters, CR and LF go out.
        ASSERT_TRUE(program.Type("hello\\r\\n\n"));
        const std::string wire = Wire(c.Mode, "hello\r\n");
        EXPECT_EQ(ReceiveUpTo(first.Get(), wire.size()), wire);
        EXPECT_EQ(ReceiveUpTo(second.Get(), wire.size()), wire);
        // The log counts the text and not the prefix, hence 7 bytes in each mode, and it shows the
        // CR LF as escapes again.
        for (const uint32_t socket : {firstSocket, secondSocket})
            EXPECT_TRUE(program.WaitForOutput("Sending 7 Bytes to " + ClientName(socket) + ": 'hello\\r\\n'\n"))
                << program.Output();

        ASSERT_TRUE(program.Type("/quit\n"));
        EXPECT_EQ(program.Finish(), 0) << program.Errors();
        // Holds although CR bytes were sent to the peers and, in telnet mode, received from one:
        // the log shows the sent ones as escapes and drops the one that ends a received line.
        EXPECT_EQ(program.Output().find('\r'), std::string::npos) << "LF line ends";
        EXPECT_EQ(program.Errors(), "");
    }
}

// Follows one choice of receiver through its life: one client, all, refused commands, one client
// again, that client gone, and the close at the end.
TEST(Console, CommandsPickAClientSendSlashesAndClose)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
    Fd first = ConnectToLoopback(port);
    program.AcceptedClient(0);
    Fd second = ConnectToLoopback(port);
    const uint32_t secondSocket = program.AcceptedClient(1);
    ASSERT_NE(secondSocket, 0u) << program.Output();
    const std::string id = HandleText(secondSocket);

    // Command and text go in as one write, so the choice must already hold for the line right
    // behind it. The other client's silence is checked only after the chosen one has its text.
    ASSERT_TRUE(program.Type(std::string("/to ") + id + "\nonly you\n"));
    EXPECT_EQ(ReceiveUpTo(second.Get(), 8), "only you");
    EXPECT_TRUE(StaysQuiet(first));

    // A doubled slash at the start stands for one, so "//both" is sent as the 5 bytes "/both" and
    // not taken for a command.
    ASSERT_TRUE(program.Type("/to all\n//both\n"));
    EXPECT_EQ(ReceiveUpTo(first.Get(), 5), "/both");
    EXPECT_EQ(ReceiveUpTo(second.Get(), 5), "/both");

    // The two are refused for different reasons: /bogus is no command, while FFFFFF is a
    // well-formed handle that no client has. Lines are handled in order, so once the second
    // message is there the first can be looked for without a wait.
    ASSERT_TRUE(program.Type("/bogus\n/to FFFFFF\n"));
    EXPECT_TRUE(program.WaitForErrors("no client FFFFFF is connected\n")) << program.Errors();
    EXPECT_NE(program.Errors().find("unknown command /bogus"), std::string::npos) << program.Errors();
    EXPECT_TRUE(StaysQuiet(first)) << "a refused command sends nothing";

    ASSERT_TRUE(program.Type("/to " + std::string(id) + "\nlast\n"));
    EXPECT_EQ(ReceiveUpTo(second.Get(), 4), "last");
    second.Reset();
    // The program must have noticed the close before the next line is typed; otherwise it could
    // still send "gone" to the old connection instead of refusing it.
    EXPECT_TRUE(program.WaitForOutput(ClientName(secondSocket) + " --> FD_CLOSE"));
    ASSERT_TRUE(program.Type("gone\n"));
    EXPECT_TRUE(program.WaitForErrors("client " + std::string(id) + " is no longer connected"))
        << program.Errors();
    // The choice does not fall back to all clients when the chosen one leaves.
    EXPECT_TRUE(StaysQuiet(first)) << "nothing goes to anyone else instead";

    ASSERT_TRUE(program.Type("/close\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
    EXPECT_NE(program.Output().find("Socket(s) closed.\n"), std::string::npos) << program.Output();
    // The program has ended by now, so an empty result here is the end of the stream and not mere
    // silence.
    EXPECT_EQ(ReceiveUpTo(first.Get(), 1), "") << "the connection is closed";
}

// "/to ID" names the connection that had the handle then: once it has gone, a newcomer
// that the system gives the same handle gets none of the later lines, until chosen.
TEST(Console, ToIdKeepsToItsConnectionNotToANewcomerUnderTheSameHandle)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
    Fd first = ConnectToLoopback(port);
    const uint32_t handle = program.AcceptedClient(0);
    ASSERT_NE(handle, 0u) << program.Output();
    const std::string id = HandleText(handle);
    ASSERT_TRUE(program.Type(std::string("/to ") + id + "\nhello\n"));
    EXPECT_EQ(ReceiveUpTo(first.Get(), 5), "hello");

    first.Reset();
    // The logged close comes before the newcomer's connect, so that the old descriptor can be free
    // again. The system gives out the lowest free number, which makes the newcomer get the same
    // one.
    ASSERT_TRUE(program.WaitForOutput(ClientName(handle) + " --> FD_CLOSE")) << program.Output();
    Fd newcomer = ConnectToLoopback(port);
    // A precondition of the test: with a different handle the lines below would prove nothing
    // about reuse, so it stops here.
    ASSERT_EQ(program.AcceptedClient(1), handle) << "the newcomer has the gone client's descriptor";
    // Both connections log this line under the same name, so the second occurrence is the
    // newcomer's. From then on it can be sent to, and its silence below is not just a connection
    // that was not ready.
    ASSERT_TRUE(program.WaitForOutput(ClientName(handle) + " --> FD_WRITE  0 Bytes sent", 2)) << program.Output();

    ASSERT_TRUE(program.Type("for the first\n"));
    EXPECT_TRUE(program.WaitForErrors(std::string("client ") + id +
                                      " is no longer connected; /to all or /to ID chooses again\n"))
        << program.Errors();
    EXPECT_TRUE(StaysQuiet(newcomer)) << "the newcomer was not chosen";
    // The one entry is that of "hello"; the refused line was not even tried.
    EXPECT_EQ(program.Count("Sending "), 1u) << program.Output();

    // The same digits as before, but the handle is looked up anew and now names the newcomer.
    ASSERT_TRUE(program.Type(std::string("/to ") + id + "\nfor you\n"));
    EXPECT_EQ(ReceiveUpTo(newcomer.Get(), 7), "for you") << "chosen again by its handle";
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
}

// Covers three ends and their exit statuses: a connection that was established and then closed by
// the server gives 0, a refused connection gives 1, and a port already in use gives 1.
TEST(Console, AClientSendsToItsServerAndEndsAsItsConnectionDid)
{
    {
        uint16_t port = 0;
        // Here the test plays the server and the program is the client.
        const Fd listener = ListenOnLoopback(port);
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--connect", "127.0.0.1", "--port", std::to_string(port)}));
        // Typed before the connection exists: read once it does.
        ASSERT_TRUE(program.Type("early bird\n"));
        Fd server = AcceptOne(listener);
        EXPECT_EQ(ReceiveUpTo(server.Get(), 10), "early bird");
        ASSERT_TRUE(SendAll(server.Get(), "welcome"));
        EXPECT_TRUE(program.WaitForOutput("Received: 'welcome'\n")) << program.Output();
        server.Reset();
        EXPECT_EQ(program.Finish(), 0) << "the connection had been established";
        EXPECT_NE(program.Output().find("Sending 10 Bytes to Server (127.0.0.1): 'early bird'\n"), std::string::npos)
            << program.Output();
        EXPECT_TRUE(program.Output().ends_with("Connection abandoned.\n\n")) << program.Output();
    }
    {
        ConsoleProgram program;
        // Nobody listens on the port FreePort gives, so the loopback connect is refused at once
        // instead of timing out.
        ASSERT_TRUE(program.Start({"--connect", "127.0.0.1", "--port", std::to_string(FreePort())}));
        EXPECT_EQ(program.Finish(), 1) << "refused: never established";
        EXPECT_NE(program.Output().find("ProcessEvent Error WSAECONNREFUSED"), std::string::npos) << program.Output();
    }
    {
        uint16_t port = 0;
        // Stays in scope until the program has finished: closing this listener earlier would free
        // the port and let the Listen succeed.
        const Fd taken = ListenOnLoopback(port);
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"}));
        EXPECT_EQ(program.Finish(), 1) << "the port is in use";
        EXPECT_TRUE(program.Output().ends_with("Listen Error WSAEADDRINUSE: Address already in use\n"))
            << program.Output();
    }
}

TEST(Console, EndOfInputKeepsServingAndEndSignalsEndWithStatus0)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(program.Listen("telnet", port));
        // Input ends before any client exists, so the connection, the received line and its log
        // entry below all show a program that goes on without it.
        program.Program.CloseInput();
        Fd peer = ConnectToLoopback(port);
        program.AcceptedClient(0);
        ASSERT_TRUE(SendAll(peer.Get(), "after the end of input\n"));
        EXPECT_TRUE(program.WaitForOutput("Received entire line: 'after the end of input'\n")) << program.Output();
        // The client is still connected when the signal comes, so the exit has a live connection
        // to close.
        kill(program.Program.ProcessId(), signal);
        EXPECT_EQ(program.Finish(), 0) << program.Errors();
        EXPECT_EQ(ReceiveUpTo(peer.Get(), 1), "") << "closed on the way out";
    }
}

TEST(Console, AReaderThatGoesAwayEndsTheProgram)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port));
    // Closes the test's end of the output pipe. The client and its text then give the program
    // something to log, and that write finds no reader. By default SIGPIPE would kill the process
    // there, which the status 0 below rules out.
    program.Program.CloseOutput();
    Fd peer = ConnectToLoopback(port);
    ASSERT_TRUE(SendAll(peer.Get(), "is anyone reading?"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
    EXPECT_EQ(program.Errors(), "") << "nobody to tell";
}

// Nobody reads for a while: the peer is slowed down, nothing is lost, memory stays bounded.
TEST(Console, ASlowReaderSlowsThePeerAndGetsEveryByte)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("prefixed", port));
    constexpr int Blocks = 8192;
    // 4092 bytes of text and the 4-byte prefix make 4096; 8192 blocks of that size are 32 MiB.
    const std::string block = Wire("prefixed", std::string(4092, 'b'));  // 4 KiB each: 32 MiB
    Fd peer = ConnectToLoopback(port);
    std::atomic<int> sent{0};
    // Sends from a thread of its own, because it gets stuck once everything between it and the
    // unread log is full, while this thread has to watch the counter and later read.
    std::thread flood([&] {
        for (int i = 0; i < Blocks && SendAll(peer.Get(), block); ++i)
            ++sent;
        // Ends only the sending direction, after the last block or a failed send.
        shutdown(peer.Get(), SHUT_WR);
    });
    // The pipe, the log's limit and the socket buffers hold a few MiB: far from 32.
    EXPECT_TRUE(WaitUntil([&] {
        // Two equal counts half a second apart are taken as the sign that the peer has been
        // stopped.
        const int before = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return sent.load() == before;
    }, ConsoleProgram::Patience));
    // So the program holds no more than that either, whatever the sanitizers add to its size.
    EXPECT_LT(sent.load(), Blocks / 2) << "the peer is held back while nobody reads";

    // Waiting for output is also what reads it: the pipe drains, the program takes more from its
    // socket and the flood moves again, until all 8192 blocks are logged.
    EXPECT_TRUE(program.WaitForOutput("Received entire datablock (4096 Bytes)", Blocks)) << program.Count("Received entire datablock");
    // Must be reached on every path, as destroying a thread that was not joined ends the whole
    // test program. That is why the checks since its start are EXPECT and not ASSERT, which would
    // return early.
    flood.join();
    EXPECT_EQ(sent.load(), Blocks);
    kill(program.Program.ProcessId(), SIGTERM);
    EXPECT_EQ(program.Finish(), 0);
}

// On a terminal a peer's control characters are shown escaped; into a pipe, as they came.
TEST(Console, APeersControlCharactersCannotDriveTheTerminal)
{
    // The literal is cut after some escapes because a hex escape takes every hex digit that
    // follows: "\x08d" would be one escape, not a backspace and a d. The bytes c2 9b are the UTF-8
    // form of the control character U+009B, and ff is never valid UTF-8.
    const std::string sent = "a\x1b[31mb\x07" "c\x08" "d\x7f" "e\xc2\x9b" "f\xff\tg\nh";
    // Tab and line feed are expected unescaped even on the terminal; the other control bytes and
    // the invalid ff become \x and two digits.
    const std::string escaped = "a\\x1b[31mb\\x07c\\x08d\\x7fe\\xc2\\x9bf\\xff\tg\nh";

    int terminal = -1, terminalEnd = -1;
    ASSERT_EQ(openpty(&terminal, &terminalEnd, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(terminalEnd, &raw);
    cfmakeraw(&raw);  // line feeds stay line feeds
    tcsetattr(terminalEnd, TCSANOW, &raw);
    const Fd reader(terminal);
    // The test keeps the terminal's program side open as well, so the reader does not see a
    // hang-up when the program ends.
    const Fd writer(terminalEnd);

    for (const bool onTerminal : {true, false}) {
        SCOPED_TRACE(onTerminal ? "terminal" : "pipe");
        ConsoleProgram program;
        ChildProcessOptions options;
        if (onTerminal)
            options.OutputTo = writer.Get();
        const uint16_t port = FreePort();
        ASSERT_TRUE(program.Start({"--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"}, options));
        std::string shown;
        // Output sent to the terminal does not come through the child's pipe, so the test collects
        // it from the other side of the terminal, adding to what earlier calls read.
        const auto output = [&]() -> const std::string& {
            if (!onTerminal)
                return program.Output();
            char chunk[4096];
            pollfd ready{reader.Get(), POLLIN, 0};
            // The zero timeout makes this take only what is already there and never block; the
            // waiting is left to WaitUntil.
            while (poll(&ready, 1, 0) == 1) {
                const ssize_t n = read(reader.Get(), chunk, sizeof chunk);
                if (n <= 0)
                    break;
                shown.append(chunk, size_t(n));
            }
            return shown;
        };
        Fd peer;
        // The listening line may be on the terminal, so readiness is found by trying to connect.
        // The assignment inside the condition keeps the connection that succeeds.
        ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, ConsoleProgram::Patience));
        ASSERT_TRUE(SendAll(peer.Get(), sent));
        const std::string expected = "Received: '" + (onTerminal ? escaped : sent) + "'\n";
        EXPECT_TRUE(WaitUntil([&] { return output().find(expected) != std::string::npos; }, ConsoleProgram::Patience))
            << output();
        kill(program.Program.ProcessId(), SIGTERM);
        EXPECT_EQ(program.Finish(), 0);
    }
}

// --hex without a window: the dumps of what arrives and of what is sent, on standard output.
TEST(Console, HexDumpsGoToStandardOutputToo)
{
    ConsoleProgram program;
    const uint16_t port = FreePort();
    ASSERT_TRUE(program.Start({"--hex", "--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"}));
    Fd peer;
    ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, ConsoleProgram::Patience));
    program.AcceptedClient(0);
    // The length is given because the text holds a NUL, at which a string made from the bare
    // literal would end after "Hello". The dump shows 8 bytes, a gap and the other 3, with a dot
    // for each of the 6 unprintable ones.
    ASSERT_TRUE(SendAll(peer.Get(), std::string("Hello\0\r\xff\x80\x9f\n", 11)));
    EXPECT_TRUE(program.WaitForOutput(
        "00000000  48 65 6c 6c 6f 00 0d ff  80 9f 0a                 |Hello......|\n"))
        << program.Output();
    // One byte in the dump: the line feed that ends the typed line is not sent.
    ASSERT_TRUE(program.Type("A\n"));
    EXPECT_TRUE(program.WaitForOutput("00000000  41                                                |A|\n"))
        << program.Output();
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0);
}

// A client in each mode against socat as its server: what the server sends is logged by
// the mode, a line of input reaches the server as the mode's wire bytes, and the server's
// close ends the program with status 0.
TEST(Console, AClientInEachModeTalksToSocat)
{
    struct Case {
        std::string Mode;
        std::string Sent;
        std::string Logged;
    } const cases[] = {
        {"normal", "pong", "Received: 'pong'\n"},
        {"prefixed", Wire("prefixed", "pong"), "Received entire datablock (8 Bytes): 'pong'\n"},
        {"telnet", "pong\n", "Received entire line: 'pong'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        const uint16_t port = FreePort();
        ChildProcess server;
        // socat joins the connection to its standard input and output, so writing to the child
        // sends to the program, and its output is what the program sent. Without the fork option
        // it serves a single connection, which has to be the program's.
        ASSERT_TRUE(server.Start("socat", {"-b65536", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "STDIO"}));
        ASSERT_TRUE(WaitUntil([&] { return ListensOn(port); }, ConsoleProgram::Patience));
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--mode", c.Mode, "--connect", "127.0.0.1", "--port", std::to_string(port)}));
        EXPECT_TRUE(program.WaitForOutput("Server (127.0.0.1) --> FD_CONNECT FD_WRITE")) << program.Output();
        ASSERT_TRUE(server.Write(c.Sent));
        EXPECT_TRUE(program.WaitForOutput(c.Logged)) << program.Output();
        ASSERT_TRUE(program.Type("hi\n"));
        const std::string wire = Wire(c.Mode, "hi");
        std::string got;
        // The bytes may come in several pieces, so each try appends what is new before it compares
        // the size.
        EXPECT_TRUE(WaitUntil([&] { return (got += server.ReadOutput()).size() >= wire.size(); }, ConsoleProgram::Patience));
        EXPECT_EQ(got, wire);
        server.CloseInput();  // socat ends the connection
        EXPECT_EQ(program.Finish(), 0) << program.Output();
    }
}

// --log-file without a window: the file gets what standard output gets, each line with its
// time in front; a file that cannot be opened ends the program before it listens.
TEST(Console, TheLogFileGetsWhatStandardOutputGets)
{
    TempDirectory folder("ConsoleLogFile");
    const std::string path = folder.Path + "/log.txt";
    ConsoleProgram program;
    const uint16_t port = FreePort();
    ASSERT_TRUE(program.Start({"--log-file", path, "--hex", "--mode", "telnet", "--port", std::to_string(port),
                               "--bind", "127.0.0.1", "--listen"}));
    Fd peer;
    ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, ConsoleProgram::Patience));
    program.AcceptedClient(0);
    ASSERT_TRUE(SendAll(peer.Get(), "one\r\ntwo\r\n"));
    ASSERT_TRUE(program.WaitForOutput("Received entire line: 'two'\n")) << program.Output();
    ASSERT_TRUE(program.Type("answer\n"));
    EXPECT_EQ(ReceiveUpTo(peer.Get(), 6), "answer");
    ASSERT_TRUE(program.Type("/quit\n"));
    // File and output are compared only after the program has ended, when both are complete.
    EXPECT_EQ(program.Finish(), 0) << program.Errors();

    const LogFileLines lines = SplitLogFile(ReadWholeFile(path));
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(lines.Unstamped.empty()) << lines.Unstamped.front();
    EXPECT_TRUE(lines.StampsInOrder);
    std::string texts;
    for (const std::string& text : lines.Texts)
        texts += text + "\n";
    // With the times taken off and the line feeds put back, the file must equal the output byte
    // for byte, in order and with nothing extra.
    EXPECT_EQ(texts, program.Output());
    // This is the text column of a hex dump, so the dumps reach the file too and not only the
    // messages.
    EXPECT_NE(texts.find("|answer|"), std::string::npos) << texts;

    ConsoleProgram refused;
    // The folder does not exist, and opening a log file does not create one.
    const std::string missing = folder.Path + "/no-such-folder/log.txt";
    ASSERT_TRUE(refused.Start({"--log-file", missing, "--port", std::to_string(FreePort()), "--listen"}));
    EXPECT_EQ(refused.Finish(), 1);
    EXPECT_EQ(refused.Errors(), "Cannot log to " + missing + ": No such file or directory\n");
    EXPECT_EQ(refused.Output(), "") << "ends before its first line";
}
