// Standard input of the program without a window, run for real: lines that wait for a slow
// peer instead of being dropped, a line too long to send, commands while a connect is
// pending, texts held for the first client, client IDs, and CR LF line ends.
#include "core/ReceiveFraming.h"
#include "tests/support/ConsoleProgram.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

using namespace TestPeers;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's shadow grows with all the memory the program ever touched.
constexpr bool MemoryFiguresHold = false;
#else
constexpr bool MemoryFiguresHold = true;
#endif

// Writes pieces to the program's standard input from a thread of its own, so that the test
// can watch while the program holds the writer back. A feeder still writing at the end
// ends the program, which ends the write.
class InputFeeder {
public:
    InputFeeder(ConsoleProgram& program, size_t pieces, std::function<std::string(size_t)> piece)
        : Program(program)
    {
        std::signal(SIGPIPE, SIG_IGN);  // a program that has gone fails the write instead
        Writer = std::thread([this, pieces, piece = std::move(piece)] {
            for (size_t i = 0; i < pieces && Program.Program.Write(piece(i)); ++i)
                ++Done;
            Finished = true;
        });
    }
    ~InputFeeder()
    {
        if (!Finished)
            Program.Program.Kill();
        Writer.join();
    }
    InputFeeder(const InputFeeder&) = delete;
    InputFeeder& operator=(const InputFeeder&) = delete;

    size_t Written() const { return Done.load(); }
    bool AllWritten(size_t pieces) const { return Finished && Done == pieces; }
    // The program has stopped reading before the feeder is done: its input pipe is full.
    bool Stalls() const
    {
        return WaitUntil([&] { return !Finished && PipeFull(Program.Program.InputDescriptor()); },
                         ConsoleProgram::Patience);
    }

private:
    ConsoleProgram& Program;
    std::atomic<size_t> Done{0};
    std::atomic<bool> Finished{false};
    std::thread Writer;
};

// Line i of a numbered series: its number, then filler up to `bytes` in all.
std::string NumberedLine(size_t i, size_t bytes)
{
    char number[16];
    std::snprintf(number, sizeof number, "%07zu:", i);
    std::string line(bytes, char('a' + i % 26));
    line.replace(0, 8, number);
    return line;
}

// Where two long texts first differ, for a message that does not print them.
std::string FirstDifference(const std::string& got, const std::string& expected)
{
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(expected.size()) +
           ", the first difference at " + std::to_string(at);
}

bool StaysQuiet(const Fd& peer)
{
    return ReceiveUpTo(peer.Get(), 1, 300ms).empty();
}

}  // namespace

// A server that reads nothing for a while: the program stops reading its input until each
// line has gone, and no line is dropped.
TEST(StandardInput, LinesWaitForASlowServerAndEveryByteArrivesInOrder)
{
    constexpr size_t Lines = 100;
    constexpr size_t LineBytes = (1 << 20) - 1;  // 1 MiB with its line feed
    uint16_t port = 0;
    const Fd listener = ListenOnLoopback(port);
    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--connect", "127.0.0.1", "--port", std::to_string(port)}));
    const Fd server = AcceptOne(listener);
    ASSERT_TRUE(server);

    InputFeeder feeder(program, Lines + 1, [&](size_t i) { return i < Lines ? NumberedLine(i, LineBytes) + "\n" : "/quit\n"; });
    EXPECT_TRUE(program.WaitForOutput("WSAEWOULDBLOCK -> The data will be send after the next FD_WRITE event.\n"))
        << program.Output();
    EXPECT_TRUE(feeder.Stalls());
    EXPECT_LT(feeder.Written(), Lines) << "the input is held back while the server reads nothing";

    std::string expected;
    expected.reserve(Lines * LineBytes);
    for (size_t i = 0; i < Lines; ++i)
        expected += NumberedLine(i, LineBytes);
    const std::string received = ReceiveUpTo(server.Get(), expected.size() + 1, 300s);
    EXPECT_TRUE(received == expected) << FirstDifference(received, expected);
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
    EXPECT_TRUE(feeder.AllWritten(Lines + 1));
    EXPECT_EQ(program.Count("WSA_IO_PENDING"), 0u);
    EXPECT_EQ(program.Count("Sending 1048575 Bytes to Server (127.0.0.1): '"), Lines);
}

// A line longer than the largest message is refused without being kept; the next works.
TEST(StandardInput, ALineOverTheLargestMessageIsRefusedInBoundedMemoryAndTheNextIsSent)
{
    constexpr size_t Pieces = 200;  // 200 MiB without a line feed
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
    const Fd peer = ConnectToLoopback(port);
    ASSERT_NE(program.AcceptedClient(0), 0u) << program.Output();
    const long long pid = program.Program.ProcessId();
    const uint64_t before = ProcessStatusBytes(pid, "VmRSS:");

    const std::string piece(1 << 20, 'x');
    InputFeeder feeder(program, Pieces + 1, [&](size_t i) { return i < Pieces ? piece : "\nafter\n"; });
    EXPECT_EQ(ReceiveUpTo(peer.Get(), 5, ConsoleProgram::Patience), "after");
    EXPECT_TRUE(StaysQuiet(peer)) << "nothing of the long line";
    const uint64_t peak = ProcessStatusBytes(pid, "VmHWM:");
    ASSERT_TRUE(WaitUntil([&] { return feeder.AllWritten(Pieces + 1); }, ConsoleProgram::Patience));

    if (MemoryFiguresHold) {
        EXPECT_LT(peak - before, 2 * uint64_t(MaxMessageBytes)) << "the program kept " << (peak - before) / (1 << 20)
                                                                   << " MiB";
    }
    EXPECT_TRUE(program.WaitForErrors("\n"));
    EXPECT_EQ(program.Errors(), "a line of more than " + std::to_string(MaxMessageBytes) +
                                    " bytes is not sent; it is skipped up to its line feed\n");
    EXPECT_EQ(program.Count("Sending "), 1u) << program.Output();
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0);
}

// A connect that never completes (the server's backlog is full): a command ends the
// program at once, and a text typed before it is never sent.
TEST(StandardInput, ACommandActsWhileTheConnectIsPending)
{
    for (const char* command : {"/quit\n", "/close\n"}) {
        SCOPED_TRACE(command);
        uint16_t port = 0;
        const Fd listener = ListenOnLoopback(port, 0);
        const Fd filler = ConnectToLoopback(port);  // the one place in the backlog
        ASSERT_TRUE(filler);
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--connect", "127.0.0.1", "--port", std::to_string(port)}));
        ASSERT_TRUE(program.Type(std::string("early\n") + command));
        EXPECT_EQ(program.Finish(), 0) << program.Output() << program.Errors();
        EXPECT_EQ(program.Count("--> FD_CONNECT"), 0u) << "the connect was still pending: " << program.Output();
        EXPECT_EQ(program.Count("Sending"), 0u) << program.Output();
    }
}

// Before the first client, commands act when they are read; texts wait for it in order,
// and reading pauses while many wait.
TEST(StandardInput, TextsWaitForTheFirstClientInOrderWhileCommandsActAtOnce)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
    ASSERT_TRUE(program.Type("first\n/to 1D\n/bogus\n"));
    EXPECT_TRUE(program.WaitForErrors("no client 1D is connected\n")) << program.Errors();
    EXPECT_TRUE(program.WaitForErrors("unknown command /bogus")) << program.Errors();

    constexpr size_t Lines = 64;  // 16 MiB
    constexpr size_t LineBytes = (1 << 18) - 1;
    {
        InputFeeder feeder(program, Lines, [&](size_t i) { return NumberedLine(i, LineBytes) + "\n"; });
        EXPECT_TRUE(feeder.Stalls());
        EXPECT_LT(feeder.Written(), Lines / 2) << "reading pauses while many texts wait";
        EXPECT_EQ(program.Count("Not connected!"), 0u) << program.Output();

        const Fd peer = ConnectToLoopback(port);
        std::string expected = "first";
        for (size_t i = 0; i < Lines; ++i)
            expected += NumberedLine(i, LineBytes);
        const std::string received = ReceiveUpTo(peer.Get(), expected.size(), ConsoleProgram::Patience);
        EXPECT_TRUE(received == expected) << FirstDifference(received, expected);
        EXPECT_TRUE(WaitUntil([&] { return feeder.AllWritten(Lines); }, ConsoleProgram::Patience));
    }
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0);
}

// A client ID is hexadecimal whatever its number of digits, up to 32 bits of value.
TEST(StandardInput, ToTakesAnIdWithLeadingZeros)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
    const Fd first = ConnectToLoopback(port);
    program.AcceptedClient(0);
    const Fd second = ConnectToLoopback(port);
    const uint32_t secondSocket = program.AcceptedClient(1);
    ASSERT_NE(secondSocket, 0u) << program.Output();

    ASSERT_TRUE(program.Type("/to 00000000000" + HandleText(secondSocket) + "\nonly you\n"));
    EXPECT_EQ(ReceiveUpTo(second.Get(), 8), "only you");
    EXPECT_TRUE(StaysQuiet(first));
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0);
    EXPECT_EQ(program.Errors(), "");
}

// CR LF ends a line like LF; a typed \r and a CR inside a line are sent.
TEST(StandardInput, ACrLfLineEndIsNotSent)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("normal", port)) << program.Output() << program.Errors();
    const Fd peer = ConnectToLoopback(port);
    const uint32_t socket = program.AcceptedClient(0);
    ASSERT_NE(socket, 0u) << program.Output();

    ASSERT_TRUE(program.Type("hello\r\na\\rb\r\nx\ry\n/quit\r\n"));
    EXPECT_EQ(ReceiveUpTo(peer.Get(), 12), "helloa\rbx\ry");
    EXPECT_EQ(program.Finish(), 0) << "/quit with CR LF is taken";
    EXPECT_EQ(program.Count("Sending 5 Bytes to Client " + HandleText(socket) + " (127.0.0.1): 'hello'\n"), 1u)
        << program.Output();
    EXPECT_EQ(program.Errors(), "");
}
