// The program without a window with framings of the user's own, both ways, against
// python3 peers that speak them: multiprocessing.connection (a 4-byte big-endian length,
// exclusive) as client and as listener, a 2-byte big-endian length behind a header,
// NUL-delimited JSON and fixed records; and peers that break the framing.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestPeers;

namespace {

// The peers, one per mode: each prints "got ..." for what it reads back.
constexpr const char* PythonPeer = R"(
import json, socket, struct, sys
from multiprocessing.connection import Client, Listener
mode, port = sys.argv[1], int(sys.argv[2])

def out(*words):
    print(*words, flush=True)

def connect():
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s

def read(s, n):
    got = b""
    while len(got) < n:
        chunk = s.recv(n - len(got))
        if not chunk:
            raise SystemExit("closed after %d bytes" % len(got))
        got += chunk
    return got

if mode == "mp-client":
    c = Client(("127.0.0.1", port))
    for payload in (b"first message", b"", b"x" * 70000):
        c.send_bytes(payload)
    out("got", c.recv_bytes().decode())
elif mode == "mp-listener":
    with Listener(("127.0.0.1", 0)) as listener:
        out(listener.address[1])
        c = listener.accept()
        c.send_bytes(b"from the listener")
        out("got", c.recv_bytes().decode())
elif mode == "be2":
    s = connect()
    for payload in (b"alpha", b"beta"):
        frame = b"HDR" + struct.pack(">H", 5 + len(payload)) + payload
        for i in range(len(frame)):  # a byte a send: the frame arrives in pieces
            s.sendall(frame[i:i + 1])
    head = read(s, 5)
    out("got", head[:3].hex(), read(s, struct.unpack(">H", head[3:])[0] - 5).decode())
elif mode == "json":
    s = connect()
    s.sendall(b"".join(json.dumps({"n": n, "text": "message %d" % n}).encode() + b"\0" for n in range(3)))
    got = b""
    while not got.endswith(b"\0"):
        chunk = s.recv(4096)
        if not chunk:
            raise SystemExit("closed")
        got += chunk
    out("got", json.loads(got[:-1])["reply"])
elif mode == "fixed":
    s = connect()
    records = b"REC-0001REC-0002REC-0003"
    for i in range(0, len(records), 5):
        s.sendall(records[i:i + 5])
    out("got", read(s, 8).decode())
)";

// The mode and port arrive in the script as argv[1] and argv[2]. The script converts the port with
// int() before it looks at the mode, so a number must be passed even to "mp-listener", which
// ignores it.
bool StartPeer(ChildProcess& peer, const std::string& mode, uint16_t port)
{
    return peer.Start(PythonProgram(), {"-c", PythonPeer, mode, std::to_string(port)});
}

// What the peer prints is appended to `said`, and the search runs over all of it. A caller that
// waits twice passes the same string again, so text that came in with an earlier read is still
// found.
bool WaitForPeer(ChildProcess& peer, std::string& said, const std::string& text)
{
    return WaitUntil([&] {
        said += peer.ReadOutput();
        return said.find(text) != std::string::npos;
    }, ConsoleProgram::Patience);
}

// A server on a free port with the framing given; waits until it listens.
bool ListenFramed(ConsoleProgram& program, const std::string& framing, uint16_t& port)
{
    // The port is picked before the start because both the program's command line and the peer
    // need the number.
    port = FreePort();
    // The peers connect once and do not retry. One started before the program listens would be
    // refused and end, so the start-up text is awaited first.
    return program.Start({"--frame", framing, "--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"}) &&
           program.WaitForOutput("Maximum idle time per client: 300 seconds\n");
}

// The line logged for a length or fixed framing. The count is that of the payload alone:
// Message("beta") ends in "(4 Bytes): 'beta'". The closing quote and line feed keep a longer
// payload with the same beginning from matching.
std::string Message(const std::string& payload)
{
    return "Received entire message (" + std::to_string(payload.size()) + " Bytes): '" + payload + "'\n";
}

// Delimiter framings log the same sentence without a byte count. The delimiter itself is not part
// of what is shown.
std::string Delimited(const std::string& shown)
{
    return "Received entire message: '" + shown + "'\n";
}

}  // namespace

// The peer sends 13, 0 and 70000 bytes, each behind a 4-byte length that leaves out its own size,
// then blocks in recv_bytes() until the program answers.
TEST(FramingConsole, MultiprocessingConnectionClientBothWays)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(ListenFramed(program, "len:4:be:exclusive", port)) << program.Output() << program.Errors();
    ChildProcess peer;
    ASSERT_TRUE(StartPeer(peer, "mp-client", port));
    // The three messages share one connection and stay in order, so once the last is logged the
    // first two can be looked up without waiting. Only the beginning of the long payload is
    // compared.
    EXPECT_TRUE(program.WaitForOutput("Received entire message (70000 Bytes): 'xxxxxxxx")) << program.Output();
    const std::string& output = program.Output();
    const size_t first = output.find(Message("first message"));
    // A length of 0 is a valid message under "exclusive" and must be logged as "(0 Bytes): ''".
    const size_t empty = output.find(Message(""));
    EXPECT_NE(first, std::string::npos) << output;
    // If the empty message is missing, find() gives npos, the largest size_t. This check then
    // still passes, but the next one fails, because nothing is greater than npos.
    EXPECT_LT(first, empty) << output;
    EXPECT_LT(empty, output.find("(70000 Bytes)")) << output;

    ASSERT_TRUE(program.Type("reply from the program\n"));
    std::string said;
    EXPECT_TRUE(WaitForPeer(peer, said, "got reply from the program\n")) << said << program.Output();
    // The text typed is 22 characters long, so the count covers neither the line feed that ended
    // the input nor the 4 length bytes in front.
    EXPECT_TRUE(program.WaitForOutput("Sending 22 Bytes to Client ")) << program.Output();
}

TEST(FramingConsole, MultiprocessingConnectionListenerBothWays)
{
    ChildProcess peer;
    // Here the peer owns the port: it binds to port 0, and the number it was given is the first
    // line it prints.
    ASSERT_TRUE(StartPeer(peer, "mp-listener", 0));
    std::string said;
    // Waiting for the line feed makes sure that the number is complete before it is converted.
    // atoi() gives 0 for text that is no number, which the check after it rejects.
    ASSERT_TRUE(WaitForPeer(peer, said, "\n"));
    const int port = std::atoi(said.c_str());
    ASSERT_GT(port, 0) << said;

    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--connect", "127.0.0.1", "--port", std::to_string(port), "--frame", "len:4:be:exclusive"}));
    EXPECT_TRUE(program.WaitForOutput(Message("from the listener"))) << program.Output() << program.Errors();
    ASSERT_TRUE(program.Type("to the listener\n"));
    EXPECT_TRUE(WaitForPeer(peer, said, "got to the listener\n")) << said << program.Output();
}

// The length counts the whole frame: for "alpha" it is 3 header bytes + 2 length bytes + 5 = 10.
// The peer sends each frame a byte at a time, so the program has to keep an incomplete header or
// length until the rest arrives.
TEST(FramingConsole, TwoByteBigEndianLengthBehindAHeader)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(ListenFramed(program, "len:2:be:header=3", port)) << program.Output() << program.Errors();
    ChildProcess peer;
    ASSERT_TRUE(StartPeer(peer, "be2", port));
    EXPECT_TRUE(program.WaitForOutput(Message("beta"))) << program.Output();
    // The payload is logged without "HDR" and the length, hence 5 Bytes for "alpha".
    EXPECT_NE(program.Output().find(Message("alpha")), std::string::npos) << program.Output();
    ASSERT_TRUE(program.Type("pong\n"));
    std::string said;
    // The program fills the header it sends with zero bytes, which the peer prints as hex. The
    // peer takes 5 off the length and reads the rest, so a length of 9 yields exactly "pong".
    EXPECT_TRUE(WaitForPeer(peer, said, "got 000000 pong\n")) << said << program.Output();
}

// All three objects go out in one send and may arrive in one read, which then has to be cut into
// three messages.
TEST(FramingConsole, NulDelimitedJson)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(ListenFramed(program, "delim:hex:00", port)) << program.Output() << program.Errors();
    ChildProcess peer;
    ASSERT_TRUE(StartPeer(peer, "json", port));
    for (int n = 0; n < 3; ++n) {
        // Python's json.dumps puts a space behind each colon and comma, and the expected text has
        // to match that byte for byte.
        const std::string json = "{\"n\": " + std::to_string(n) + ", \"text\": \"message " + std::to_string(n) + "\"}";
        EXPECT_TRUE(program.WaitForOutput(Delimited(json))) << program.Output();
    }
    ASSERT_TRUE(program.Type("{\"reply\": \"ok\"}\n"));  // the NUL is added
    std::string said;
    EXPECT_TRUE(WaitForPeer(peer, said, "got ok\n")) << said << program.Output();
}

// The 24 bytes arrive in pieces of 5, so the record ends at 8 and 16 fall inside a piece. The
// program must keep the remainder of a read for the next record.
TEST(FramingConsole, FixedRecordsAndATextOfAnotherSizeRefused)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(ListenFramed(program, "fixed:8", port)) << program.Output() << program.Errors();
    ChildProcess peer;
    ASSERT_TRUE(StartPeer(peer, "fixed", port));
    EXPECT_TRUE(program.WaitForOutput(Message("REC-0003"))) << program.Output();
    EXPECT_LT(program.Output().find(Message("REC-0001")), program.Output().find(Message("REC-0002")));

    ASSERT_TRUE(program.Type("short\n"));
    EXPECT_TRUE(program.WaitForOutput("Error: a record is 8 Bytes, the text is 5. Nothing sent.\n")) << program.Output();
    ASSERT_TRUE(program.Type("ACK-0003\n"));
    std::string said;
    EXPECT_TRUE(WaitForPeer(peer, said, "got ACK-0003\n")) << said << program.Output();
    // The peer reads exactly 8 bytes. Had "short" gone out before the second text, it would have
    // printed "shortACK" instead.
    EXPECT_EQ(said, "got ACK-0003\n") << "the refused text never went out";
    EXPECT_EQ(program.Count("Sending "), 1u) << program.Output();
}

// Each way of breaking a framing: one line, the memory discarded, and the connection and
// the others go on.
TEST(FramingConsole, BrokenFramesAreOneLineAndEveryConnectionGoesOn)
{
    // `Bad` goes out on one connection, `Good` on both. Strings with zero bytes need their size
    // given. Without "exclusive" a length includes itself and the header, so the least valid one
    // is 2 for "len:2:be" and 2 + 4 = 6 for "len:4:le:header=2". The delimiter case leaves out the
    // count because it depends on how the reads split the 5000 bytes, and its `Good` starts with a
    // delimiter to end any rest of them.
    struct Case {
        const char* Framing;
        std::string Bad;
        std::string Reported;
        std::string Good;  // a frame after it
        std::string GoodLogged;
    } const cases[] = {
        {"len:2:be:max=100", std::string("\xff\xff", 2) + "junk", "Invalid Length= 65535 Byte (more than 100). 6 Bytes in RecvMemory discarded.\n",
         std::string("\x00\x04ok", 4), Message("ok")},
        {"len:2:be", std::string("\x00\x00", 2), "Invalid Length= 0 Byte (less than 2). 2 Bytes in RecvMemory discarded.\n",
         std::string("\x00\x04ok", 4), Message("ok")},
        {"len:4:le:header=2", std::string("HH\x05\x00\x00\x00z", 7),
         "Invalid Length= 5 Byte (less than 6). 7 Bytes in RecvMemory discarded.\n",
         std::string("HH\x08\x00\x00\x00ok", 8), Message("ok")},
        {"delim:\\r\\n:max=1000", std::string(5000, 'j'), " Bytes in RecvMemory without delimiter (more than 1000). RecvMemory discarded.\n",
         "\r\nok\r\n", Delimited("ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Framing);
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(ListenFramed(program, c.Framing, port)) << program.Output() << program.Errors();
        Fd breaker = ConnectToLoopback(port);
        Fd other = ConnectToLoopback(port);
        // Clients count from 0, so this is the second one: both connections are in before anything
        // is sent.
        ASSERT_NE(program.AcceptedClient(1), 0u) << program.Output();
        ASSERT_TRUE(SendAll(breaker.Get(), c.Bad));
        // The report has to be seen before `Good` follows on the same connection. Bytes arriving
        // in one read with the bad ones could be discarded along with them.
        EXPECT_TRUE(program.WaitForOutput(c.Reported)) << program.Output();
        ASSERT_TRUE(SendAll(other.Get(), c.Good));
        EXPECT_TRUE(program.WaitForOutput(c.GoodLogged)) << program.Output();
        ASSERT_TRUE(SendAll(breaker.Get(), c.Good));
        // The other connection logged the same line already, so the breaker's own is the second
        // occurrence.
        EXPECT_TRUE(program.WaitForOutput(c.GoodLogged, 2)) << "the breaker's connection goes on\n" << program.Output();
        EXPECT_EQ(program.Count("FD_CLOSE"), 0u) << program.Output();
    }
}

// These spellings describe the built-in modes and must log in those modes' words. "ping" behind a
// 4-byte length counts as 8 Bytes here, prefix included, and the line loses its carriage return as
// well as its line feed.
TEST(FramingConsole, FramingsThatArePresetsLogAsTheirModes)
{
    struct Case {
        const char* Framing;
        std::string Sent;
        std::string Logged;
    } const cases[] = {
        {"len:4:le", Wire("prefixed", "ping"), "Received entire datablock (8 Bytes): 'ping'\n"},
        {"delim:\\n", "ping\r\n", "Received entire line: 'ping'\n"},
        {"none", "ping", "Received: 'ping'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Framing);
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(ListenFramed(program, c.Framing, port)) << program.Output() << program.Errors();
        Fd peer = ConnectToLoopback(port);
        ASSERT_NE(program.AcceptedClient(0), 0u) << program.Output();
        ASSERT_TRUE(SendAll(peer.Get(), c.Sent));
        EXPECT_TRUE(program.WaitForOutput(c.Logged)) << program.Output();
    }
}

// Every entry breaks the syntax in its own way, from the length's width to an unknown kind. The
// program must end by itself with status 2, leaving standard output empty.
TEST(FramingConsole, MalformedFramingsAreOneLineAndStatus2)
{
    const char* const framings[] = {"len:3:be", "len:2:be:header=65", "len:2", "delim:", "fixed:0", "bits:7"};
    for (const char* framing : framings) {
        SCOPED_TRACE(framing);
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--frame", framing, "--port", "0", "--listen"}));
        EXPECT_EQ(program.Finish(), 2);
        EXPECT_EQ(program.Output(), "");
        EXPECT_TRUE(program.Errors().starts_with("varnholt-tcp-socket: --frame '" + std::string(framing) + "': "))
            << program.Errors();
        // The first line feed is also the last character, so the message is exactly one finished
        // line.
        EXPECT_EQ(program.Errors().find('\n'), program.Errors().size() - 1) << program.Errors();
    }
}
