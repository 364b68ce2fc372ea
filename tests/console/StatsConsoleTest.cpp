// The connections' counts in the program without a window, against real peers on
// 127.0.0.1: /stats against the bytes and messages that really went each way, /close ID
// for one connection alone, and --stats-every's summary on standard error.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace TestPeers;

namespace {

// The front of a /stats line, up to its times: "Client B (127.0.0.1:40312): in ...; out ...".
std::string CountsLine(uint32_t socket, const Fd& peer, const std::string& counts)
{
    return "Client " + HandleText(socket) + " (127.0.0.1:" + std::to_string(LocalPort(peer)) + "): " + counts +
           "; connected ";
}

// The whole line that begins with front, or empty when none came.
std::string LineWith(ConsoleProgram& program, const std::string& front)
{
    if (!program.WaitForOutput(front))
        return {};
    const std::string& output = program.Output();
    const size_t at = output.find(front);
    return output.substr(at, output.find('\n', at) - at);
}

}  // namespace

// Telnet mode, so that messages are not reads: the counts are what the peers sent and got,
// and a handle used again starts from nothing.
TEST(StatsConsole, CountsAreTheBytesAndMessagesThatWentEachWay)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("telnet", port)) << program.Output() << program.Errors();
    ASSERT_TRUE(program.Type("/stats\n"));
    EXPECT_TRUE(program.WaitForOutput("Stats: no connection is open.\n")) << program.Output();

    Fd first = ConnectToLoopback(port);
    const uint32_t firstSocket = program.AcceptedClient(0);
    Fd second = ConnectToLoopback(port);
    const uint32_t secondSocket = program.AcceptedClient(1);
    ASSERT_NE(secondSocket, 0u) << program.Output();
    ASSERT_TRUE(SendAll(first.Get(), "one\ntwo\nthr"));
    ASSERT_TRUE(program.WaitForOutput("3 Bytes in RecvMemory. Waiting for linefeed...\n"));
    ASSERT_TRUE(SendAll(second.Get(), "x\n"));
    ASSERT_TRUE(program.WaitForOutput("Received entire line: 'x'\n"));
    ASSERT_TRUE(program.Type("hello\\n\n"));  // to all clients: 6 bytes each
    EXPECT_EQ(ReceiveUpTo(first.Get(), 6), "hello\n");
    EXPECT_EQ(ReceiveUpTo(second.Get(), 6), "hello\n");

    ASSERT_TRUE(program.Type("/stats\n"));
    const std::string firstLine =
        LineWith(program, CountsLine(firstSocket, first, "in 11 Bytes, 2 Messages; out 6 Bytes, 1 Message"));
    EXPECT_NE(firstLine, "") << program.Output();
    EXPECT_NE(firstLine.find(", idle "), std::string::npos) << firstLine;
    EXPECT_NE(firstLine.find(", closed when idle in "), std::string::npos) << firstLine;
    EXPECT_NE(LineWith(program, CountsLine(secondSocket, second, "in 2 Bytes, 1 Message; out 6 Bytes, 1 Message")), "")
        << program.Output();

    // The system is free to give the next client the handle just closed; it counts afresh.
    second.Reset();
    ASSERT_TRUE(program.WaitForOutput("Client " + HandleText(secondSocket) + " (127.0.0.1) --> FD_CLOSE"));
    Fd third = ConnectToLoopback(port);
    const uint32_t thirdSocket = program.AcceptedClient(2);
    ASSERT_TRUE(SendAll(third.Get(), "y\n"));
    ASSERT_TRUE(program.WaitForOutput("Received entire line: 'y'\n"));
    ASSERT_TRUE(program.Type("/stats\n"));
    EXPECT_NE(LineWith(program, CountsLine(thirdSocket, third, "in 2 Bytes, 1 Message; out 0 Bytes, 0 Messages")), "")
        << program.Output();
    EXPECT_EQ(program.Count("): in "), 4u) << "two, then the first and the third\n" << program.Output();

    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
}

// "/close ID" ends that connection alone, as the idle limit would but without its mark;
// one that is not there, or a client's own server, is refused on standard error.
TEST(StatsConsole, CloseIdClosesOneConnectionAlone)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(program.Listen("telnet", port)) << program.Output() << program.Errors();
    Fd first = ConnectToLoopback(port);
    const uint32_t firstSocket = program.AcceptedClient(0);
    Fd second = ConnectToLoopback(port);
    ASSERT_NE(program.AcceptedClient(1), 0u) << program.Output();

    ASSERT_TRUE(program.Type("/close " + HandleText(firstSocket) + "\n"));
    const std::string name = "Client " + HandleText(firstSocket) + " (127.0.0.1)";
    EXPECT_TRUE(program.WaitForOutput("Closing " + name + ".\n" + name + " --> FD_CLOSE \n")) << program.Output();
    EXPECT_EQ(ReceiveUpTo(first.Get(), 1), "") << "the peer sees the end";

    ASSERT_TRUE(SendAll(second.Get(), "still here\n"));
    EXPECT_TRUE(program.WaitForOutput("Received entire line: 'still here'\n")) << "the other one goes on";
    ASSERT_TRUE(program.Type("/close FFFFFF\n/close " + HandleText(firstSocket) + "\n"));
    EXPECT_TRUE(program.WaitForErrors("no client FFFFFF is connected\nno client " + HandleText(firstSocket) +
                                      " is connected\n"))
        << program.Errors();
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
    EXPECT_EQ(program.Count("Closing "), 1u) << program.Output();
}

TEST(StatsConsole, CloseIdIsForAServersClients)
{
    uint16_t port = 0;
    Fd listener = ListenOnLoopback(port);
    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--connect", "127.0.0.1", "--port", std::to_string(port)}));
    Fd server = AcceptOne(listener);
    ASSERT_TRUE(program.WaitForOutput("--> FD_CONNECT"));
    ASSERT_TRUE(program.Type("/close 1\n/stats\n"));
    EXPECT_TRUE(program.WaitForErrors("/close ID chooses among clients; /close ends the connection to the server\n"))
        << program.Errors();
    EXPECT_TRUE(program.WaitForOutput("Server (127.0.0.1:" + std::to_string(port) +
                                      "): in 0 Bytes, 0 Messages; out 0 Bytes, 0 Messages; connected "))
        << program.Output();
    EXPECT_EQ(program.Output().find("closed when idle"), std::string::npos) << "a client has no idle limit";
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
}

// --stats-every: a summary on standard error, with the bytes that came since the last one.
TEST(StatsConsole, StatsEverySummarizesOnStandardError)
{
    ConsoleProgram program;
    const uint16_t port = FreePort();
    ASSERT_TRUE(program.Start({"--port", std::to_string(port), "--bind", "127.0.0.1", "--listen", "--stats-every", "1"}));
    EXPECT_TRUE(program.WaitForErrors("Stats: 0 connections; in 0 Bytes (0 Bytes/s); out 0 Bytes (0 Bytes/s)\n"))
        << program.Errors();
    Fd peer = ConnectToLoopback(port);
    ASSERT_TRUE(SendAll(peer.Get(), std::string(5000, 'z')));
    EXPECT_TRUE(program.WaitForErrors("Stats: 1 connection; in 5000 Bytes (")) << program.Errors();
    EXPECT_EQ(program.Output().find("Stats: "), std::string::npos) << "none in the log";
    ASSERT_TRUE(program.Type("/quit\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Errors();
}
