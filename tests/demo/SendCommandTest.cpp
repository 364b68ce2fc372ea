// The Send command in the real dialog: what it logs and what reaches real peers.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include "core/TextHelpers.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace TestPeers;

namespace {

// A 30,000-character text told apart from the others by its number at the front.
std::string NumberedText(int number)
{
    char head[16];
    std::snprintf(head, sizeof head, "#%06d ", number);
    return head + std::string(30000 - 8, char('a' + number % 26));
}

std::string SendingLine(uint32_t socket, int number)
{
    return "Sending 30000 Bytes to " + ClientText(socket) + ": '" + NumberedText(number).substr(0, 50) + "...<cut>'\n";
}

const std::string Blocked = "WSAEWOULDBLOCK -> The data will be send after the next FD_WRITE event.\n";
const std::string Refused =
    "WSA_IO_PENDING -> Error: A previous Send operation is still pending. This data will not be sent.\n";

// Nothing more arrives within a short time (a closed peer counts as nothing).
bool NothingMore(const Fd& peer)
{
    return ReceiveUpTo(peer.Get(), 1, std::chrono::milliseconds(150)).empty();
}

// Reads a peer's stream on a thread of its own until the other side closes.
class Reader {
public:
    explicit Reader(int descriptor) : Descriptor(descriptor), Thread([this] { Run(); }) {}
    ~Reader()
    {
        if (Thread.joinable()) {
            shutdown(Descriptor, SHUT_RD);  // a test that gave up: end the read now
            Thread.join();
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Everything received once the other side has closed.
    const std::string& Finish()
    {
        if (Thread.joinable())
            Thread.join();
        return Data;
    }

private:
    void Run()
    {
        char buffer[65536];
        for (;;) {
            pollfd ready{Descriptor, POLLIN, 0};
            if (poll(&ready, 1, 20000) <= 0)
                return;
            const ssize_t got = recv(Descriptor, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            Data.append(buffer, size_t(got));
        }
    }

    int Descriptor;
    std::string Data;
    std::thread Thread;
};

class SendCommandTest : public LoopbackDialogFixture {
protected:
    void SetUp() override
    {
        LoopbackDialogFixture::SetUp();
        ASSERT_TRUE(WaitForPane(*Dialog));
    }
    // Connects the dialog as a client to a listener of the test and accepts it there.
    Fd ConnectDialog(const Fd& listener, uint16_t port)
    {
        SetField(*Dialog, "PortEdit", QString::number(port));
        Click(*Dialog, "ConnectButton");
        Fd accepted = AcceptOne(listener);
        EXPECT_TRUE(accepted);
        EXPECT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 1; }, 10000)) << PaneText(*Dialog);
        return accepted;
    }
    // Types the text into the "Text" edit, as a user does.
    void Type(const QString& text)
    {
        QLineEdit* edit = Child<QLineEdit>(*Dialog, "TextEdit");
        ASSERT_NE(edit, nullptr);
        edit->clear();
        QTest::keyClicks(edit, text);
        ASSERT_EQ(edit->text(), text);
    }
    void ClickSend() { Click(*Dialog, "SendButton"); }
    // The button's own click: runs the command without giving the event loop (and so the
    // timer's rebuild of the list) a chance in between.
    void ClickSendNow()
    {
        if (QPushButton* button = Child<QPushButton>(*Dialog, "SendButton"))
            button->click();
    }
    void SendNumbered(int number)
    {
        SetField(*Dialog, "TextEdit", QString::fromStdString(NumberedText(number)));
        ClickSend();
    }
    // Sends numbered texts from 0, `burst` between ticks, until one could only be started;
    // returns how many were sent.
    int SendUntilOneIsOnlyStarted(int burst)
    {
        int texts = 0;
        while (texts < 1000 && PaneText(*Dialog).find(Blocked) == std::string::npos) {
            for (int i = 0; i < burst; ++i)
                SendNumbered(texts++);
            WaitForTicks(1);
        }
        return texts;
    }
};

TEST_F(SendCommandTest, TheTypedTextIsLoggedAsTypedAndSentWithItsEscapesAndFraming)
{
    struct Case {
        const char* Mode;
        QString Typed;
        int Count;
        std::string Shown;
        std::string Wire;
    };
    const std::string sixty = "0123456789abcdefghijABCDEFGHIJ0123456789klmnopqrstKLMNOPQRST";
    const std::string fifty = sixty.substr(0, 50);
    using namespace std::string_literals;
    const Case cases[] = {
        {"Normal", "Hello World", 11, "Hello World", "Hello World"},
        {"Normal", QString::fromStdString(sixty), 60, fifty + "...<cut>", sixty},
        {"Normal", QString::fromStdString(fifty), 50, fifty, fifty},
        {"Normal", "a\\\\nb", 4, "a\\\\nb", "a\\\nb"},          // the first backslash stays
        {"Normal", "\\t\\\\x\\", 6, "\\t\\\\x\\", "\\t\\\\x\\"},  // no other escapes
        {"Normal", "\\n\\r", 2, "\\n\\r", "\n\r"},
        {"Normal", "100% %s %d", 10, "100% %s %d", "100% %s %d"},
        {"Prefixed", "Hello World", 11, "Hello World", "\x0F\0\0\0Hello World"s},
        {"Prefixed", "Hi\\r\\n", 4, "Hi\\r\\n", "\x08\0\0\0Hi\r\n"s},
        {"Telnet", "Hi\\r\\n", 4, "Hi\\r\\n", "Hi\r\n"},
    };
    std::string mode = "Normal";
    uint16_t port = Listen();
    Client client = AddClient(port);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Mode) + " '" + c.Typed.toStdString() + "'");
        if (c.Mode != mode) {
            mode = c.Mode;
            ChooseMode(*Dialog, QString::fromLatin1(c.Mode));
            ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 0; }, 10000));
            port = Listen();
            client = AddClient(port);
        }
        Type(c.Typed);
        ClickSend();
        const std::string line = "Sending " + std::to_string(c.Count) + " Bytes to " + ClientText(client.Socket) + ": '" +
                                 c.Shown + "'\n";
        EXPECT_TRUE(WaitForLog(*Dialog, line)) << PaneText(*Dialog);
        EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), c.Wire.size()), c.Wire);
        EXPECT_TRUE(NothingMore(client.Peer));
    }
}

TEST_F(SendCommandTest, WithoutRecipientOrTextNothingIsSent)
{
    Type("");
    ClickSend();
    ASSERT_TRUE(WaitForLog(*Dialog, "Not connected!\n"));
    Type("Hello World");
    ClickSend();
    EXPECT_TRUE(WaitForLogCount(*Dialog, "Not connected!\n", 2));
    EXPECT_EQ(Count(PaneText(*Dialog), "Not connected!\n"), 2u) << "nothing open";

    const uint16_t port = Listen();
    ClickSend();
    EXPECT_TRUE(WaitForLogCount(*Dialog, "Not connected!\n", 3));
    EXPECT_EQ(Count(PaneText(*Dialog), "Not connected!\n"), 3u) << "a server without clients";

    const Client client = AddClient(port);
    Type("");
    ClickSend();
    ASSERT_TRUE(WaitForLog(*Dialog, "Error: You must enter a text!\n"));
    EXPECT_EQ(PaneText(*Dialog).find("Sending"), std::string::npos);
    EXPECT_TRUE(NothingMore(client.Peer));
}

// "All Clients" to three clients of which the second has reset its connection: the engine
// has dropped it, but the list has not been rebuilt yet, so the send to it fails. That
// concerns only the connection that is gone: the third client still gets the text.
TEST_F(SendCommandTest, ThreadedAllClientsGoesOnPastAClientThatHasGone)
{
    const uint16_t port = Listen();
    Client first = AddClient(port);
    Client second = AddClient(port);
    Client third = AddClient(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 4; }, 10000));
    ASSERT_EQ(RecipientListOf(*Dialog)->currentIndex(), 0);

    TestPeers::Reset(second.Peer);
    // Wait without the event loop, so that no tick renews the snapshot meanwhile.
    WaitUntil([&] { return Dialog->Core().Engine().GetSocketCount() == 3; });
    ASSERT_EQ(Dialog->Core().Engine().GetSocketCount(), 3u) << "the engine removed the reset connection";
    ASSERT_EQ(Dialog->Core().Snapshot().Count(), 3u) << "the snapshot still lists it";
    ClickSendNow();

    ASSERT_TRUE(WaitForLog(*Dialog, "Sending 11 Bytes to " + ClientText(third.Socket)));
    const std::string pane = PaneText(*Dialog);
    const std::string expected = "Sending 11 Bytes to " + ClientText(first.Socket) + ": 'Hello World'\n" +
                                 "Sending 11 Bytes to " + ClientText(second.Socket) + ": 'Hello World'\n" +
                                 " -> Error " + FormatError(WSA_INVALID_PARAMETER) + "\n" +
                                 "Sending 11 Bytes to " + ClientText(third.Socket) + ": 'Hello World'\n";
    EXPECT_NE(pane.find(expected), std::string::npos) << pane;
    EXPECT_EQ(ReceiveUpTo(first.Peer.Get(), 11), "Hello World");
    EXPECT_EQ(ReceiveUpTo(third.Peer.Get(), 11), "Hello World");
    WaitForTicks(3);
    EXPECT_EQ(PaneText(*Dialog).find("Socket(s) closed."), std::string::npos) << PaneText(*Dialog);
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 3u) << "the listener and two clients";
    EXPECT_TRUE(ConnectToLoopback(port)) << "the server still listens";
}

// A peer that reads nothing: the engine keeps what the socket does not take and refuses
// the next text whole until that remainder has gone. Every text is told apart by its
// number, so the peer's stream shows exactly which texts went out.
TEST_F(SendCommandTest, ThreadedAPendingRemainderRefusesTheNextTextWhole)
{
    const uint16_t port = Listen();
    Client client = Accept(ConnectSmallWindow(port));

    int texts = SendUntilOneIsOnlyStarted(20);
    ASSERT_NE(PaneText(*Dialog).find(Blocked), std::string::npos) << texts << " texts";
    SendNumbered(texts++);  // one more after it
    ASSERT_TRUE(WaitForLog(*Dialog, SendingLine(client.Socket, texts - 1)));
    const std::string pane = PaneText(*Dialog);

    // What each text's outcome was, in the order the texts were sent.
    std::string expected;
    int firstBlocked = -1, firstRefused = -1;
    for (int number = 0; number < texts; ++number) {
        const std::string line = SendingLine(client.Socket, number);
        const size_t at = pane.find(line);
        ASSERT_NE(at, std::string::npos) << number;
        const std::string next = pane.substr(at + line.size(), Refused.size());
        if (next == Refused) {
            if (firstRefused < 0)
                firstRefused = number;
            continue;
        }
        if (next.compare(0, Blocked.size(), Blocked) == 0 && firstBlocked < 0)
            firstBlocked = number;
        expected += NumberedText(number);
    }
    ASSERT_GE(firstBlocked, 0);
    EXPECT_EQ(firstRefused, firstBlocked + 1) << "the text after the started one is refused";

    const std::string received = ReceiveUpTo(client.Peer.Get(), expected.size(), std::chrono::seconds(20));
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "exactly the texts that were not refused, in order";
    EXPECT_TRUE(NothingMore(client.Peer));
    // The remainder went out on write events, and the connection takes new texts again.
    EXPECT_TRUE(WaitForLog(*Dialog, " Bytes sent\n"));
    Type("Hello World");
    ClickSend();
    EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), 11), "Hello World");
}

// "All Clients" where the second client reads nothing: once a send to it could only be
// started, the third client still gets every text, and so does the first.
TEST_F(SendCommandTest, ThreadedAllClientsGoesOnAfterASendThatWasOnlyStarted)
{
    const uint16_t port = Listen();
    Client first = AddClient(port);
    Client second = Accept(ConnectSmallWindow(port));
    Client third = AddClient(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 4; }, 10000));
    ASSERT_EQ(RecipientListOf(*Dialog)->currentIndex(), 0);

    // The first and the third client read everything until the server closes.
    Reader firstReader(first.Peer.Get());
    Reader thirdReader(third.Peer.Get());

    int texts = SendUntilOneIsOnlyStarted(10);
    SendNumbered(texts++);  // one more after it
    ASSERT_TRUE(WaitForLog(*Dialog, SendingLine(third.Socket, texts - 1)));
    Click(*Dialog, "CloseButton");
    const std::string& firstData = firstReader.Finish();
    const std::string& thirdData = thirdReader.Finish();

    const std::string pane = PaneText(*Dialog);
    int blocked = -1;
    for (int number = 0; number < texts && blocked < 0; ++number)
        if (pane.find(SendingLine(second.Socket, number) + Blocked + SendingLine(third.Socket, number)) != std::string::npos)
            blocked = number;
    ASSERT_GE(blocked, 0) << texts << " texts";
    EXPECT_NE(pane.find(SendingLine(second.Socket, blocked + 1) + Refused + SendingLine(third.Socket, blocked + 1)),
              std::string::npos);
    std::string all;
    for (int number = 0; number < texts; ++number)
        all += NumberedText(number);
    EXPECT_EQ(firstData.size(), all.size());
    EXPECT_TRUE(firstData == all);
    EXPECT_EQ(thirdData.size(), all.size());
    EXPECT_TRUE(thirdData == all) << "the third client got every text";
}

// The platform's send call itself fails: the test shuts down the sending side of the
// dialog's own connection, which no event reports, so the engine learns of it only in the
// send. SendTo then removes the engine's only socket and there is nothing left to close.
TEST_F(SendCommandTest, ThreadedAClientWhoseOnlyConnectionFailsInTheSendIsAbandoned)
{
    uint16_t port = 0;
    Fd listener = ListenOnLoopback(port);
    ASSERT_TRUE(listener);
    Fd server = ConnectDialog(listener, port);
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
    const uint32_t socket = RecipientListOf(*Dialog)->itemData(0).toUInt();
    ASSERT_EQ(shutdown(int(socket), SHUT_WR), 0);

    ClickSend();
    ASSERT_TRUE(WaitForLog(*Dialog, "Connection abandoned."));
    const std::string pane = PaneText(*Dialog);
    const std::string expected =
        "Sending 11 Bytes to Server (127.0.0.1): 'Hello World'\n -> Error " + FormatError(WSAESHUTDOWN) + "\n";
    EXPECT_NE(pane.find(expected), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Socket(s) closed."), std::string::npos) << pane;
    EXPECT_LT(pane.find(expected), pane.find("Connection abandoned."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 0; }, 10000));
}

// Python's HTTP server, a program of its own, answers a request typed with escapes; the
// Telnet mode shows its status line and headers line by line.
TEST_F(SendCommandTest, AClientInTelnetModeTalksToAnHttpServer)
{
    const std::string folder = (std::filesystem::path(Directory) / "www").string();
    std::filesystem::create_directory(folder);
    const uint16_t port = FreePort();
    ChildProcessOptions options;
    options.WorkingDirectory = folder;
    options.ErrorsToOutput = true;
    ChildProcess server;
    if (!server.Start(PythonProgram(), {"-m", "http.server", std::to_string(port), "--bind", "127.0.0.1"}, options))
        GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(ConnectToLoopback(port)); }, 10000)) << "the server listens";

    ChooseMode(*Dialog, "Telnet");
    SetField(*Dialog, "PortEdit", QString::number(port));
    Click(*Dialog, "ConnectButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 1; }, 10000));
    Type("GET / HTTP/1.0\\r\\n\\r\\n");
    ClickSend();
    EXPECT_TRUE(WaitForLog(*Dialog, "Sending 18 Bytes to Server (127.0.0.1): 'GET / HTTP/1.0\\r\\n\\r\\n'\n"));
    for (const char* line : {"Received entire line: 'HTTP/1.0 200 OK'\n", "Received entire line: 'Server: SimpleHTTP/",
                             "Received entire line: 'Content-type: text/html; charset=utf-8'\n",
                             "Received entire line: 'Content-Length: ", "Received entire line: ''\n"})
        EXPECT_TRUE(WaitForLog(*Dialog, line)) << line << "\n" << PaneText(*Dialog);
    EXPECT_TRUE(WaitForLog(*Dialog, "Connection abandoned.")) << "the server closes after its answer";
    server.Kill();
    EXPECT_TRUE(server.WaitForFinished(std::chrono::seconds(5)));
}

// Debian's telnet client, driven by a script, talks to the dialog serving on the Telnet
// port: its typed line arrives whole, and a text for all clients reaches its screen.
TEST_F(SendCommandTest, AServerInTelnetModeTalksToTheTelnetClient)
{
    ChooseMode(*Dialog, "Telnet");
    ASSERT_EQ(Child<QLineEdit>(*Dialog, "PortEdit")->text(), "23");
    Click(*Dialog, "ListenButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string pane = PaneText(*Dialog);
            return pane.find("Maximum idle time") != std::string::npos || pane.find("Listen Error") != std::string::npos;
        },
        10000));
    if (PaneText(*Dialog).find("Listen Error") != std::string::npos)
        GTEST_SKIP() << "port 23 is not available here: " << PaneText(*Dialog);

    ChildProcess telnet;
    if (!telnet.Start("sh", {"-c", "(sleep 1; printf 'first line\\r\\n'; sleep 4) | telnet 127.0.0.1 23"}))
        GTEST_SKIP() << "no shell to run telnet";
    // Telnet's own option negotiation may come before the text in the same line.
    const auto lineArrived = [&] {
        const std::string pane = PaneText(*Dialog);
        const size_t at = pane.find("first line'\n");
        const size_t start = pane.rfind('\n', at);
        return at != std::string::npos && pane.find("Received entire line: '", start) < at;
    };
    ASSERT_TRUE(QTest::qWaitFor(lineArrived, 10000)) << PaneText(*Dialog);
    ASSERT_EQ(AcceptedSockets(*Dialog).size(), 1u);
    const uint32_t socket = AcceptedSockets(*Dialog)[0];
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 2; }, 10000));
    ASSERT_EQ(RecipientListOf(*Dialog)->currentText(), "All Clients");

    Type("reply from the server\\r\\n");
    ClickSend();
    EXPECT_TRUE(WaitForLog(*Dialog, "Sending 23 Bytes to " + ClientText(socket) + ": 'reply from the server\\r\\n'\n"));
    // Data sent before the close arrives first: telnet shows it, then the close.
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return telnet.Finished(); }, 15000));
    const std::string screen = telnet.ReadOutput();
    EXPECT_NE(screen.find("reply from the server"), std::string::npos) << screen;
    const std::string notes = telnet.ReadErrors();
    EXPECT_NE(notes.find("Connection closed by foreign host."), std::string::npos) << notes;
}

}  // namespace
