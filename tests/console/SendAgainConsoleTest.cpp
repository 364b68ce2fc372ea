// Hex texts and Repeat in the program without a window, run for real against peers on
// 127.0.0.1: the bytes on the wire, the log lines, the refusals and each way a repeat ends.
#include "console/ConsoleInput.h"
#include "tests/support/ConsoleProgram.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace TestPeers;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The program as a client of a listener of the test's own, connected.
struct ClientRun {
    // Port must stay declared above Listener: members are initialized in declaration order, and
    // ListenOnLoopback(Port) puts the chosen port into it. The other way round, the initializer 0
    // would overwrite that port and Start would pass 0 to the program.
    uint16_t Port = 0;
    Fd Listener = ListenOnLoopback(Port);
    ConsoleProgram Program;
    Fd Server;

    // The arguments are taken by value, so the connect options can be appended after the caller's
    // own. True means that both ends are up: the test holds the accepted socket and the program
    // has logged its FD_CONNECT, so a line typed next has a connection to go to.
    bool Start(std::vector<std::string> arguments = {})
    {
        arguments.insert(arguments.end(), {"--connect", "127.0.0.1", "--port", std::to_string(Port)});
        if (!Program.Start(arguments))
            return false;
        Server = AcceptOne(Listener);
        return Server && Program.WaitForOutput("--> FD_CONNECT");
    }
};

// The count in the total line that begins with `start`, or -1 when none came.
long long SendsInTotalLine(ConsoleProgram& program, const std::string& start)
{
    // `start` must reach right up to the number, with its trailing space. The -1 fails the
    // callers' lower bounds, so a missing total shows as a failed check.
    if (!program.WaitForOutput(start))
        return -1;
    const std::string& output = program.Output();
    // stoll stops at the first character that is no digit: from "Repeat stopped (Stop): 12 sends,
    // 48 Bytes." it takes 12. The search finds the first such line, so a second total with the
    // same start would not be seen.
    return std::stoll(output.substr(output.find(start) + start.size()));
}

}  // namespace

// Only the parser runs here, without a process or socket. It fixes which lines count as commands
// and which values are passed on unjudged for the repeat to refuse.
TEST(SendAgainConsole, HexAndRepeatLinesAreCommands)
{
    using Kind = ConsoleLine::Kind;
    // The largest uint64_t marks a count that is no number or does not fit. 99999999999999999999
    // is above 18446744073709551615, so it parses to the same mark as "x", and the line is still a
    // Repeat.
    constexpr uint64_t NoNumber = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* Line;
        Kind What;
        const char* Text;
        // Empty means "every", a repeat without a count. That keeps it apart from a typed 0, which
        // has to reach the repeat as 0 in order to be refused there.
        std::optional<uint64_t> Times;
        uint64_t EveryMs;
    } const cases[] = {
        {"/hex 48 65", Kind::SendHex, "48 65", {}, 0},
        {"/hex\t4865", Kind::SendHex, "4865", {}, 0},
        {"/hex", Kind::SendHex, "", {}, 0},
        {"/hexa", Kind::Unknown, "/hexa", {}, 0},
        {"//hex 41", Kind::Send, "/hex 41", {}, 0},
        {"/repeat 10 250", Kind::Repeat, "", 10u, 250},
        {"/repeat  3\t 1 ", Kind::Repeat, "", 3u, 1},
        {"/repeat every 5", Kind::Repeat, "", {}, 5},
        {"/repeat 0 0", Kind::Repeat, "", 0u, 0},  // refused by the repeat, which says why
        {"/repeat x 5", Kind::Repeat, "", NoNumber, 5},
        {"/repeat 99999999999999999999 5", Kind::Repeat, "", NoNumber, 5},
        {"/repeat stop", Kind::RepeatStop, "", {}, 0},
        {"/repeat stop ", Kind::RepeatStop, "", {}, 0},
        {"/repeat 5", Kind::Unknown, "/repeat 5", {}, 0},
        {"/repeat 1 2 3", Kind::Unknown, "/repeat 1 2 3", {}, 0},
        {"/repeat", Kind::Unknown, "/repeat", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        const ConsoleLine parsed = ParseConsoleLine(c.Line);
        EXPECT_EQ(parsed.What, c.What);
        EXPECT_EQ(parsed.Text, c.Text);
        // For the other kinds the last two columns of the table are only fillers, so they are not
        // compared.
        if (c.What == Kind::Repeat) {
            EXPECT_EQ(parsed.Again.Times, c.Times);
            EXPECT_EQ(parsed.Again.EveryMs, c.EveryMs);
        }
    }
}

// Good hex lines send exactly their bytes; a bad one is refused with its column and sends
// nothing, so the bytes after it follow the ones before it directly.
TEST(SendAgainConsole, HexLinesSendTheirBytesAndABadOneNothing)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Input;
        // The good lines' bytes joined, with nothing in between for a refused line. The first text
        // contains a zero byte and needs its s suffix: as a plain literal it would end after
        // "Hello", and the check would ask for 5 bytes instead of 14.
        std::string Wire;
        // Columns count from 1 within the hex text, not within the typed line: in "/hex 486" the
        // lone 6 is at column 3.
        std::vector<std::string> Lines;
    } const cases[] = {
        {"/hex lines",
         {},
         "/hex 48 65 6c 6c 6f\n/hex 486\n/hex 48zz\n/hex 00ff0a5c\ntext\\n\n",
         "Hello\x00\xff\n\\text\n"s,
         {"Sending 5 Bytes to Server (127.0.0.1): 'Hello'\n",
          "Error: Hex text: the digit '6' at column 3 has no partner; nothing was sent.\n",
          "Error: Hex text: 'z' at column 3 is no hex digit; nothing was sent.\n",
          "Sending 4 Bytes to Server (127.0.0.1): '\\x00\\xFF\\n\\\\'\n",
          "Sending 5 Bytes to Server (127.0.0.1): 'text\\n'\n"}},
        {"--send-hex",
         {"--send-hex"},
         "48656c6c6f\n4g\n/hex 21\n0D0A\n",
         "Hello!\r\n",
         {"Sending 5 Bytes to Server (127.0.0.1): 'Hello'\n",
          "Error: Hex text: 'g' at column 2 is no hex digit; nothing was sent.\n",
          "Sending 1 Bytes to Server (127.0.0.1): '!'\n", "Sending 2 Bytes to Server (127.0.0.1): '\\r\\n'\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClientRun run;
        ASSERT_TRUE(run.Start(c.Arguments)) << run.Program.Output() << run.Program.Errors();
        ASSERT_TRUE(run.Program.Type(c.Input));
        // This reads no more than the expected length, so it proves the order and content but
        // cannot notice surplus bytes. The read after the program has ended covers those.
        EXPECT_EQ(ReceiveUpTo(run.Server.Get(), c.Wire.size(), ConsoleProgram::Patience), c.Wire);
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(run.Program.WaitForOutput(line)) << line << run.Program.Output();
        ASSERT_TRUE(run.Program.Type("/quit\n"));
        EXPECT_EQ(run.Program.Finish(), 0);
        EXPECT_EQ(ReceiveUpTo(run.Server.Get(), 1, 5s), "") << "nothing more";
    }
}

TEST(SendAgainConsole, RepeatSendsTheLastTextAgainNTimesWithATotalLine)
{
    ClientRun run;
    ASSERT_TRUE(run.Start()) << run.Program.Output() << run.Program.Errors();
    // Nothing has been sent yet, so there is no text to repeat. Both refusals go to standard
    // error, and they are awaited as one string, which also fixes their order.
    ASSERT_TRUE(run.Program.Type("/repeat 3 1\n/repeat stop\n"));
    EXPECT_TRUE(run.Program.WaitForErrors("/repeat sends the last text again, and none has been sent yet\n"
                                          "/repeat stop: no repeat is running\n"))
        << run.Program.Errors();

    ASSERT_TRUE(run.Program.Type("ping\n/repeat 5 2\n"));
    // 24 bytes are 4 for the typed "ping" and 5 times 4 for its repeats. The total line counts the
    // repeats alone, 5 sends and 20 Bytes, while the log has 6 "Sending" lines.
    EXPECT_EQ(ReceiveUpTo(run.Server.Get(), 24, ConsoleProgram::Patience), "pingpingpingpingpingping");
    EXPECT_TRUE(run.Program.WaitForOutput("Repeat done: 5 sends, 20 Bytes.\n")) << run.Program.Output();
    EXPECT_EQ(run.Program.Count("Sending 4 Bytes to Server (127.0.0.1): 'ping'\n"), 6u);

    // A hex text is repeated as hex.
    ASSERT_TRUE(run.Program.Type("/hex 41 0a\n/repeat 2 1\n"));
    // The hex text has replaced "ping" as the last text. Its 2 bytes go out once as typed and
    // twice as repeats, 6 in all, of which the total counts 4.
    EXPECT_EQ(ReceiveUpTo(run.Server.Get(), 6, ConsoleProgram::Patience), "A\nA\nA\n");
    EXPECT_TRUE(run.Program.WaitForOutput("Repeat done: 2 sends, 4 Bytes.\n")) << run.Program.Output();
    ASSERT_TRUE(run.Program.Type("/quit\n"));
    EXPECT_EQ(run.Program.Finish(), 0);
}

// Every T ms until stopped: /repeat stop ends it, and what was sent is what the total says.
TEST(SendAgainConsole, RepeatEveryPeriodGoesOnUntilStopped)
{
    ClientRun run;
    ASSERT_TRUE(run.Start()) << run.Program.Output() << run.Program.Errors();
    ASSERT_TRUE(run.Program.Type("tick\n/repeat every 5\n"));
    // Five lines are the typed text and at least four repeats, which is where the lower bound of 4
    // below comes from.
    EXPECT_TRUE(run.Program.WaitForOutput("Sending 4 Bytes to Server (127.0.0.1): 'tick'\n", 5)) << run.Program.Output();
    ASSERT_TRUE(run.Program.Type("/repeat stop\nend\n"));
    // How many repeats fit in before the stop depends on timing, so the number is read from the
    // log and everything after is checked against it. The assertion that follows keeps a -1 from
    // being used as a count.
    const long long sends = SendsInTotalLine(run.Program, "Repeat stopped (Stop): ");
    ASSERT_GE(sends, 4) << run.Program.Output();
    EXPECT_TRUE(run.Program.WaitForOutput("Repeat stopped (Stop): " + std::to_string(sends) + " sends, " +
                                          std::to_string(4 * sends) + " Bytes.\n"));
    // In order on the wire: the first text, the repeats the total counts, then "end".
    std::string expected;
    // The bound is inclusive because the typed text comes before the counted repeats: with 4 sends
    // there are 5 ticks, and "end" brings the stream to 23 bytes. A tick sent after the stop would
    // stand where "end" is expected.
    for (long long i = 0; i <= sends; ++i)
        expected += "tick";
    expected += "end";
    EXPECT_EQ(ReceiveUpTo(run.Server.Get(), expected.size(), ConsoleProgram::Patience), expected);
    ASSERT_TRUE(run.Program.Type("/quit\n"));
    EXPECT_EQ(run.Program.Finish(), 0);
}

TEST(SendAgainConsole, RepeatEndsWithCloseSocketAndWithItsRecipient)
{
    {
        SCOPED_TRACE("/close");
        ClientRun run;
        ASSERT_TRUE(run.Start()) << run.Program.Output() << run.Program.Errors();
        ASSERT_TRUE(run.Program.Type("x\n/repeat every 2\n"));
        // Three lines are the typed text and two repeats, so the total must be at least 2.
        EXPECT_TRUE(run.Program.WaitForOutput("'x'\n", 3)) << run.Program.Output();
        ASSERT_TRUE(run.Program.Type("/close\n"));
        EXPECT_GE(SendsInTotalLine(run.Program, "Repeat stopped (Close Socket): "), 2) << run.Program.Output();
        // No /quit is typed: for a client, /close ends the program as well.
        EXPECT_EQ(run.Program.Finish(), 0);
        EXPECT_EQ(run.Program.Count("Repeat "), 1u) << run.Program.Output();
    }
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "the client resets" : "the client closes");
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
        Fd client = ConnectToLoopback(port);
        // Waiting for the accept makes sure that the text has a recipient when it is typed, so the
        // repeat is bound to this client.
        ASSERT_NE(program.AcceptedClient(0), 0u) << program.Output();
        ASSERT_TRUE(program.Type("x\n/repeat every 2\n"));
        EXPECT_EQ(ReceiveUpTo(client.Get(), 3, ConsoleProgram::Patience), "xxx");
        // Both ways for the client to go must lead to the same total line.
        if (reset)
            Reset(client);
        else
            client.Reset();
        EXPECT_GE(SendsInTotalLine(program, "Repeat stopped (the connection has gone): "), 2) << program.Output();
        // The server goes on and serves the next client.
        const Fd next = ConnectToLoopback(port);
        ASSERT_NE(program.AcceptedClient(1), 0u) << program.Output();
        ASSERT_TRUE(program.Type("after\n"));
        // "after" has to be the first thing the new client gets. An "x" ahead of it would mean
        // that the repeat had moved on to the next connection.
        EXPECT_EQ(ReceiveUpTo(next.Get(), 5, ConsoleProgram::Patience), "after");
        ASSERT_TRUE(program.Type("/quit\n"));
        EXPECT_EQ(program.Finish(), 0);
        EXPECT_EQ(program.Count("Repeat "), 1u) << program.Output();
    }
}

// Each bad value is refused with one line and nothing starts: the next text follows the
// one before it directly on the wire.
TEST(SendAgainConsole, BadRepeatValuesAreRefusedAndNothingStarts)
{
    const std::string countLine = "Error: Repeat: the count must be a whole number from 1 to 1000000; nothing was started.\n";
    const std::string periodLine =
        "Error: Repeat: the period must be a whole number of ms from 1 to 86400000; nothing was started.\n";
    const struct {
        const char* Line;
        // A reference, not a copy, because the loop compares its address with countLine's to tell
        // which of the two refusals a row expects.
        const std::string& Refusal;
    } cases[] = {
        {"/repeat 0 10", countLine},     {"/repeat 1000000000 10", countLine}, {"/repeat 1000001 1", countLine},
        {"/repeat ten 10", countLine},   {"/repeat 5 0", periodLine},          {"/repeat every 0", periodLine},
        {"/repeat every 86400001", periodLine}, {"/repeat 5 soon", periodLine},
    };
    ClientRun run;
    ASSERT_TRUE(run.Start()) << run.Program.Output() << run.Program.Errors();
    ASSERT_TRUE(run.Program.Type("a\n"));
    ASSERT_EQ(ReceiveUpTo(run.Server.Get(), 1, ConsoleProgram::Patience), "a");
    size_t countRefusals = 0;
    size_t periodRefusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        ASSERT_TRUE(run.Program.Type(std::string(c.Line) + "\n"));
        (&c.Refusal == &countLine ? countRefusals : periodRefusals)++;
        // The second argument is how often the line must have come so far. Each row raises one of
        // the two numbers, so an earlier identical refusal cannot satisfy a later row: after
        // "/repeat 5 0" they stand at 4 and 1.
        EXPECT_TRUE(run.Program.WaitForOutput(countLine, countRefusals));
        EXPECT_TRUE(run.Program.WaitForOutput(periodLine, periodRefusals));
    }
    // One value alone is not a form of the command, so this is refused as unknown on standard
    // error and not as a bad count or period.
    ASSERT_TRUE(run.Program.Type("/repeat 5\nb\n"));
    EXPECT_TRUE(run.Program.WaitForErrors("unknown command /repeat 5")) << run.Program.Errors();
    EXPECT_EQ(ReceiveUpTo(run.Server.Get(), 1, ConsoleProgram::Patience), "b");
    ASSERT_TRUE(run.Program.Type("/quit\n"));
    EXPECT_EQ(run.Program.Finish(), 0);
    EXPECT_EQ(ReceiveUpTo(run.Server.Get(), 1, 5s), "") << "nothing repeated";
    // The two are "a" and "b".
    EXPECT_EQ(run.Program.Count("Sending "), 2u) << run.Program.Output();
    EXPECT_EQ(run.Program.Count("Repeat done"), 0u);
}

// A peer that reads nothing for a while: each repeat waits until the block before it has
// gone out, so none is refused as still pending, and every byte arrives.
TEST(SendAgainConsole, RepeatWaitsForASlowPeerAndEveryBlockArrives)
{
    constexpr size_t TextBytes = 256 * 1024;
    constexpr int Again = 40;
    ClientRun run;
    ASSERT_TRUE(run.Start()) << run.Program.Output() << run.Program.Errors();
    const std::string text(TextBytes, 'r');
    ASSERT_TRUE(run.Program.Type(text + "\n/repeat " + std::to_string(Again) + " 1\n"));
    // The test reads nothing until the program reports a blocked send. Without this wait, the peer
    // might never have been slow and the rest would prove little.
    EXPECT_TRUE(run.Program.WaitForOutput("WSAEWOULDBLOCK -> The data will be send after the next FD_WRITE event.\n"))
        << run.Program.Output().substr(0, 4000);

    // Read for as long as bytes keep coming; a block dropped would leave the stream short.
    const size_t total = TextBytes * (Again + 1);
    std::string received;
    // The "-" only lets the loop start and is never added to what was received. An empty piece,
    // when nothing came within the wait, ends the loop, so missing bytes fail the size check
    // instead of hanging the test.
    for (std::string piece = "-"; !piece.empty() && received.size() < total;) {
        piece = ReceiveUpTo(run.Server.Get(), total - received.size(), 10s);
        received += piece;
    }
    EXPECT_EQ(received.size(), total);
    EXPECT_EQ(received.find_first_not_of('r'), std::string::npos);
    EXPECT_TRUE(run.Program.WaitForOutput("Repeat done: " + std::to_string(Again) + " sends, " +
                                          std::to_string(TextBytes * Again) + " Bytes.\n"));
    // This is the mark of a send refused because the one before it was still pending.
    EXPECT_EQ(run.Program.Count("WSA_IO_PENDING"), 0u);
    ASSERT_TRUE(run.Program.Type("/quit\n"));
    EXPECT_EQ(run.Program.Finish(), 0);
}
