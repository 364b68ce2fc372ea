// The connection commands and the worker, in the real dialog with real peers.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include "core/TextHelpers.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <utility>

using namespace TestPeers;

namespace {

// Tests append " - Server" or " - Client" to this and expect the bare title back once the worker
// has ended.
const std::string BaseTitle = "Varnholt TCP Socket 1.5";
constexpr uint32_t LoopbackFields = 0x7F000001;  // 127.0.0.1 as the address control holds it

// Every piece is found, each one after the one before.
bool InOrder(const std::string& text, std::initializer_list<std::string> pieces)
{
    // Holds the end of the last match, so the next search starts behind it. Two equal pieces
    // therefore need two separate occurrences in the text; the Close-and-Listen test relies on
    // that for its two "Listening" lines. An empty list of pieces gives true.
    size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos)
            return false;
        at += piece.size();
    }
    return true;
}

// The other end closed or reset the connection within the time; data from it is no end.
bool EndedByTheOtherSide(const Fd& peer, int milliseconds = 10000)
{
    // Only POLLIN is asked for, but poll also wakes for a hang-up or an error, so a reset ends the
    // wait as well. A timeout gives 0 and a failed poll -1, and both count as "not ended".
    pollfd ready{peer.Get(), POLLIN, 0};
    if (poll(&ready, 1, milliseconds) != 1)
        return false;
    char byte = 0;
    // This takes one byte off the connection if data is there. A result of 1 means data and so
    // false, 0 is an orderly close, and ECONNRESET is a reset. MSG_DONTWAIT keeps the call from
    // blocking if nothing can be read after all.
    const ssize_t got = recv(peer.Get(), &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

// Every title the window is given, in order.
class TitleRecorder {
public:
    // The slot captures this, so a recorder has to stay where it was made. It sees only titles set
    // after this point, so the title the window already has is not in the list.
    explicit TitleRecorder(DemoDialog& dialog)
    {
        Connection = QObject::connect(&dialog, &QWidget::windowTitleChanged,
                                      [this](const QString& title) { Titles.push_back(title.toStdString()); });
    }
    // The dialog belongs to the fixture and can outlive a recorder on a test's stack. Without the
    // disconnect, a later title change would write into a list that is gone.
    ~TitleRecorder() { QObject::disconnect(Connection); }
    std::vector<std::string> Titles;

private:
    QMetaObject::Connection Connection;
};

// What a flooding peer sends: zero bytes keep the logged text short ("Received: ''").
std::string ZeroBytes()
{
    return std::string(65536, '\0');
}

// Commands start with a click on the real dialog, and what the worker does shows up later in the
// pane. The tests therefore wait for a log line first and then take one copy of the pane to
// compare. Checks that something is absent first let a few ticks pass, so that a late line would
// have had time to show.
class ConnectionCommandsTest : public LoopbackDialogFixture {
protected:
    // Starts a connect to 127.0.0.1 on the port.
    void Connect(uint16_t port)
    {
        // Address and port are filled in before the click, since the command works from what the
        // fields hold at that moment. The caller has to wait for the outcome itself.
        ServerAddressControlOf(*Dialog)->SetAddress(LoopbackFields);
        SetField(*Dialog, "PortEdit", QString::number(port));
        Click(*Dialog, "ConnectButton");
    }
    std::string Title() const { return Dialog->windowTitle().toStdString(); }
};

TEST_F(ConnectionCommandsTest, AServerLogsItsClientsData)
{
    const uint16_t port = Listen();
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "Varnholt TCP Socket 1.5 - Server");
    Fd client = ConnectToLoopback(port);
    // Waiting for this line before sending keeps the write event out of the read report. Data that
    // is already there at the accept gives one line with both events, and the exact FD_READ line
    // checked below would not be found.
    ASSERT_TRUE(WaitForLog(*Dialog, " --> FD_WRITE  0 Bytes sent"));  // the new connection is writable
    ASSERT_TRUE(SendAll(client.Get(), "hello"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'hello'"));
    const std::string pane = PaneText(*Dialog);
    EXPECT_NE(pane.find("Listening (127.0.0.1) on Port " + std::to_string(port) + ".... (waiting for FD_ACCEPT)."),
              std::string::npos);
    // The 5 is the length of "hello". The newline right after the count shows that no sent count
    // follows it on the line.
    EXPECT_NE(pane.find(" --> FD_READ  5 Bytes received.\n"), std::string::npos) << pane;

    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));
    const std::string closed = PaneText(*Dialog);
    // The two lines and the blank line after them have to be adjacent, so nothing else may be
    // logged between the closing of the sockets and the end of the worker.
    EXPECT_NE(closed.find("Socket(s) closed.\nStop Listening.\n\n"), std::string::npos) << closed;
    // The title is polled rather than compared at once, because it need not have changed yet when
    // the log line shows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialog->windowTitle() == "Varnholt TCP Socket 1.5"; }, 5000));
}

TEST_F(ConnectionCommandsTest, ListenAndConnectAreRefusedWhileASocketIsOpen)
{
    const uint16_t port = Listen();
    Click(*Dialog, "ListenButton");
    Connect(port);  // would connect the dialog to itself
    // One refusal comes from the Listen click and one from the Connect click, hence the count of
    // 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(PaneText(*Dialog), "Socket already in use!\n") == 2; }, 10000));

    // Still the one server, serving its clients.
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 1u);
    // The refused Connect must not have turned the title into the client's.
    EXPECT_EQ(Title(), BaseTitle + " - Server");
    Fd client = AddClient(port).Peer;
    ASSERT_TRUE(SendAll(client.Get(), "one server"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'one server'"));
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));
    // Gives a second worker or a late line time to show before the counts below are taken; a count
    // taken too early could pass by luck.
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    EXPECT_EQ(Count(pane, "Listening ("), 1u) << pane;
    // The progress line of a connect would stand here if the second command had got past the check
    // for an open socket.
    EXPECT_EQ(Count(pane, "Connecting to Server"), 0u) << pane;
    EXPECT_EQ(Count(pane, "Stop Listening."), 1u) << pane;
}

TEST_F(ConnectionCommandsTest, ListeningOnAPortInUseReportsItAndStartsNoWorker)
{
    uint16_t port = 0;
    // The holder has to live to the end of the test, because closing it would free the port and
    // the dialog could then listen on it.
    const Fd holder = ListenOnLoopback(port);
    ASSERT_TRUE(holder);
    TitleRecorder titles(*Dialog);
    SetField(*Dialog, "PortEdit", QString::number(port));
    Click(*Dialog, "ListenButton");
    // Read right after the click with no wait in between, so the failed Listen must have left no
    // worker and no socket by the time the click returns.
    EXPECT_FALSE(Dialog->Core().IsWorkerRunning());
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 0u);
    ASSERT_TRUE(WaitForLog(*Dialog, "Listen Error "));
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    // The newline in front shows that the message starts a line of its own; the next check shows
    // that it is also the last thing logged.
    EXPECT_NE(pane.find("\nListen Error " + FormatError(10048) + "\n"), std::string::npos) << pane;
    EXPECT_TRUE(pane.ends_with("Listen Error " + FormatError(10048) + "\n")) << pane;  // and nothing after it
    EXPECT_EQ(pane.find("Listening ("), std::string::npos) << pane;
    EXPECT_EQ(Title(), BaseTitle);
    // The final title alone would not show a short change to " - Server" and back, but the
    // recorder would have kept it.
    EXPECT_TRUE(titles.Titles.empty());
}

TEST_F(ConnectionCommandsTest, ARefusedConnectEndsTheClient)
{
    // Nothing listens on this port, so the connect is started normally and fails only afterwards.
    // The failure is thus reported by the worker and not by the click.
    const uint16_t port = FreePort();
    TitleRecorder titles(*Dialog);
    Connect(port);
    ASSERT_TRUE(WaitForLog(*Dialog, "Connection abandoned."));
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    // The whole exchange in one string: progress line, connect event, its error and the end of the
    // client. Comparing it as one piece also proves that no other line comes in between.
    const std::string expected = "Connecting to Server (127.0.0.1) on Port " + std::to_string(port) +
                                 ".... (waiting for FD_CONNECT)\n"
                                 "Server (127.0.0.1) --> FD_CONNECT \n"
                                 "ProcessEvent Error " +
                                 FormatError(10061) +
                                 "\n"
                                 "Connection abandoned.\n\n";
    // Only the end is compared, as the start-up line stands before it in the pane.
    EXPECT_TRUE(pane.ends_with(expected)) << pane;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle; }, 5000));
    // Exactly two changes are expected: to the client's title at the start, and back when the
    // worker ends. A third entry would mean that the title was set by more than one run.
    EXPECT_EQ(titles.Titles, (std::vector<std::string>{BaseTitle + " - Client", BaseTitle}));
    Dialog->Core().JoinWorker();  // it has ended by itself
    // Read only after the join, so the worker can no longer be changing the engine while its
    // sockets are counted.
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 0u);
}

// Real servers that no one here wrote: each sends a text to the dialog's client and then
// closes its side.
TEST_F(ConnectionCommandsTest, AClientReadsWhatARealServerProgramSends)
{
    struct Program {
        const char* Name;
        // A function rather than a fixed list, because the port is chosen anew for each program
        // and is part of the arguments.
        std::function<std::vector<std::string>(uint16_t)> Arguments;
        const char* Ready;  // what it writes to its error output once it listens
    };
    // The ready texts differ in the case of their first letter, and the search for them is
    // case-sensitive. The -N makes nc shut down its side at the end of its input, which is how the
    // test gets it to close the connection.
    const Program programs[] = {
        {"socat",
         [](uint16_t port) {
             return std::vector<std::string>{"-d", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1",
                                             "STDIO"};
         },
         "listening on"},
        {"nc",
         [](uint16_t port) {
             return std::vector<std::string>{"-v", "-N", "-l", "127.0.0.1", std::to_string(port)};
         },
         "Listening on"},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.Name);
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(program.Name));
        if (path.isEmpty()) {
            // A program that is not installed fails the test, but the loop goes on, so the other
            // one is still tried.
            ADD_FAILURE() << program.Name << " is not installed";
            continue;
        }
        // A fresh dialog gives each program an empty log and an untouched title. The recorder is
        // made after it, since it attaches to that one dialog, and is gone again before the next
        // round replaces the dialog.
        NewDialog();
        TitleRecorder titles(*Dialog);
        const uint16_t port = FreePort();
        ChildProcess server;
        ASSERT_TRUE(server.Start(path.toStdString(), program.Arguments(port)));
        std::string errors;
        // Connecting before the program listens would be refused. What it writes is gathered over
        // the polls, so a ready text that arrives in two parts is still found.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                errors += server.ReadErrors();
                return errors.find(program.Ready) != std::string::npos;
            },
            10000))
            << errors;

        Connect(port);
        // The program writes only after the connect has been logged, so that the text comes as a
        // read report of its own.
        ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
        const std::string text = std::string("greetings from ") + program.Name;
        ASSERT_TRUE(server.Write(text));
        ASSERT_TRUE(WaitForLog(*Dialog, "Received: '" + text + "'"));
        server.CloseInput();  // the program closes its side of the connection
        ASSERT_TRUE(WaitForLog(*Dialog, "Connection abandoned."));
        // The program has to end by itself once its input is closed and the dialog's client has
        // let go; a connection left open on the dialog's side could keep it waiting.
        EXPECT_TRUE(QTest::qWaitFor([&] { return server.Finished(); }, 10000));

        WaitForTicks(3);
        const std::string pane = PaneText(*Dialog);
        // The FD_CONNECT piece has no newline, so more may follow on that line. The byte count
        // comes from the text: "greetings from nc" is 17 bytes, "greetings from socat" 20.
        EXPECT_TRUE(InOrder(pane, {"Connecting to Server (127.0.0.1) on Port " + std::to_string(port) +
                                       ".... (waiting for FD_CONNECT)\n",
                                   "Server (127.0.0.1) --> FD_CONNECT ",
                                   "\nServer (127.0.0.1) --> FD_READ  " + std::to_string(text.size()) +
                                       " Bytes received.\nReceived: '" + text + "'\n",
                                   "Server (127.0.0.1) --> FD_CLOSE \nConnection abandoned.\n\n"}))
            << pane;
        // An orderly close logs no error, unlike the reset in the next test, which ends the client
        // with the same last line but reports an error before it.
        EXPECT_EQ(pane.find("ProcessEvent Error"), std::string::npos) << pane;
        EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle; }, 5000));
        EXPECT_EQ(titles.Titles, (std::vector<std::string>{BaseTitle + " - Client", BaseTitle}));
    }
}

TEST_F(ConnectionCommandsTest, AClientReadsATestPeerAndSurvivesItsReset)
{
    uint16_t port = 0;
    const Fd listener = ListenOnLoopback(port);
    ASSERT_TRUE(listener);
    Connect(port);
    // Taking the connection gives the test the far end of the dialog's client, through which it
    // can send and then reset at chosen moments.
    Fd server = AcceptOne(listener);
    ASSERT_TRUE(server);
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
    EXPECT_EQ(Title(), BaseTitle + " - Client");
    ASSERT_TRUE(SendAll(server.Get(), "from a test peer"));
    // The text is logged before the reset is sent, so reading and closing give two separate
    // reports.
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'from a test peer'"));
    Reset(server);
    ASSERT_TRUE(WaitForLog(*Dialog, "Connection abandoned."));
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    // "from a test peer" is 16 bytes. The error stands between the close event and the final line,
    // which tells a reset from an orderly close.
    EXPECT_TRUE(InOrder(pane, {"\nServer (127.0.0.1) --> FD_READ  16 Bytes received.\nReceived: 'from a test peer'\n",
                               "Server (127.0.0.1) --> FD_CLOSE \nProcessEvent Error " + FormatError(10054) +
                                   "\nConnection abandoned.\n\n"}))
        << pane;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle; }, 5000));
}

TEST_F(ConnectionCommandsTest, CloseSocketEndsTheServerAndEmptiesTheRecipients)
{
    // With nothing open, Close Socket only says so. The same is tried again at the end, after a
    // server has come and gone.
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "No Socket open!"));

    const uint16_t port = Listen();
    Fd client = AddClient(port).Peer;
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 2; }, 10000));  // "All Clients" too
    Click(*Dialog, "CloseButton");
    // Checked without a wait: the list is emptied by the click itself, not later when the worker
    // ends.
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0);
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle; }, 5000));
    EXPECT_TRUE(EndedByTheOtherSide(client));  // the client was let go

    Click(*Dialog, "CloseButton");
    EXPECT_TRUE(WaitForLog(*Dialog, "No Socket open!\n"));
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    // One string covers the first close and the second click, so the second one must not have
    // logged another "Socket(s) closed.".
    EXPECT_TRUE(pane.ends_with("Socket(s) closed.\nStop Listening.\n\nNo Socket open!\n")) << pane;
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0);
}

TEST_F(ConnectionCommandsTest, AFullServerRefusesTheNextClientAndGoesOnServing)
{
    const uint16_t port = Listen();
    // The vector keeps the connections open. A descriptor closed early would free a place in the
    // server and the next client would be let in.
    std::vector<Fd> clients;
    for (int i = 0; i < 62; ++i) {
        clients.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(clients.back()) << i;
    }
    // One such line comes from each accepted client once it can be written to. Waiting for 62 of
    // them makes sure the server is really full before the next client tries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Count(PaneText(*Dialog), " --> FD_WRITE  0 Bytes sent\n") == 62; },
                                20000));
    EXPECT_EQ(Count(PaneText(*Dialog), " --> FD_ACCEPT \n"), 62u);

    Fd refused = ConnectToLoopback(port);  // the backlog takes it, the server does not
    ASSERT_TRUE(refused);
    // The refused client has no number and no address in the log, as it never got a place: both
    // show as zero.
    const std::string refusal = "\nClient 0 (0.0.0.0) --> FD_ACCEPT \nProcessEvent Error " + FormatError(10061) + "\n";
    ASSERT_TRUE(WaitForLog(*Dialog, refusal)) << PaneText(*Dialog);
    // The connection is taken out of the backlog and ended rather than left waiting, so the peer
    // sees it close.
    EXPECT_TRUE(EndedByTheOtherSide(refused));
    // 62 clients and the listening socket make 63; the refused one must not be counted.
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 63u);

    // A client from the middle of the list shows that the connections made before the refusal
    // still work.
    ASSERT_TRUE(SendAll(clients[30].Get(), "still serving"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'still serving'"));
    EXPECT_EQ(Title(), BaseTitle + " - Server");
    // One refused client gives one error. A server that kept trying the same connection would log
    // the line over and over.
    EXPECT_EQ(Count(PaneText(*Dialog), "ProcessEvent Error"), 1u);
}

// curl speaks HTTP to the server in Telnet mode; no one answers, so it gives up after a while.
TEST_F(ConnectionCommandsTest, TelnetModeShowsTheLinesOfARealHttpClient)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    ASSERT_FALSE(curl.isEmpty()) << "curl is not installed";
    // The mode is chosen before listening, and choosing Telnet also writes 23 into the port field,
    // as the next line checks.
    ChooseMode(*Dialog, QStringLiteral("Telnet"));
    EXPECT_EQ(Child<QLineEdit>(*Dialog, "PortEdit")->text(), QStringLiteral("23"));
    const uint16_t port = Listen();

    ChildProcess client;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/path";
    // The -m limit of 3 seconds ends curl even if the test does not, -s keeps it quiet, and
    // --noproxy with * makes it connect straight to the dialog whatever proxy the environment
    // names.
    ASSERT_TRUE(client.Start(curl.toStdString(), {"-s", "-m", "3", "--noproxy", "*", url}));
    // An empty line ends the header of an HTTP request, so once it is logged the lines before it
    // are in the pane too.
    ASSERT_TRUE(WaitForLog(*Dialog, "Received entire line: ''\n"));
    const std::string pane = PaneText(*Dialog);
    // The User-Agent piece stops after the slash, because the version behind it depends on the
    // installed curl.
    EXPECT_TRUE(InOrder(pane, {"Received entire line: 'GET /path HTTP/1.1'\n",
                               "Received entire line: 'Host: 127.0.0.1:" + std::to_string(port) + "'\n",
                               "Received entire line: 'User-Agent: curl/",
                               "Received entire line: 'Accept: */*'\n", "Received entire line: ''\n"}))
        << pane;
    // curl may still be waiting for an answer, so it is ended here rather than left to its time
    // limit.
    client.Kill();
    EXPECT_TRUE(client.WaitForFinished(std::chrono::seconds(10)));
}

TEST_F(ConnectionCommandsTest, APortOutsideTheRangeRunsNoCommand)
{
    // Has to exist before the first click, so that the message boxes are noted and do not stop the
    // test.
    MessageBoxCatcher boxes;
    const std::string range = "Please enter a port number from 0 to 65535.";
    // The start-up line comes with the first tick. Waiting for it makes the copy below complete,
    // so that any difference at the end is due to the commands.
    ASSERT_TRUE(WaitForPane(*Dialog));
    const std::string startup = PaneText(*Dialog);

    SetField(*Dialog, "PortEdit", QStringLiteral("70000"));
    Click(*Dialog, "ListenButton");
    Click(*Dialog, "ConnectButton");
    // Not a 32-bit number at all: the data exchange says so and the port stays 70000.
    SetField(*Dialog, "PortEdit", QStringLiteral("4294967295"));
    Click(*Dialog, "ListenButton");
    // The first two texts come from the two clicks with 70000. The last two both come from the
    // single click after that: the field cannot be read, and the 70000 kept from before is then
    // out of range as well.
    EXPECT_EQ(boxes.Texts, (std::vector<std::string>{range, range, "Please enter an integer.", range}));

    WaitForTicks(3);
    EXPECT_EQ(PaneText(*Dialog), startup);
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 0u);
    EXPECT_FALSE(Dialog->Core().IsWorkerRunning());
    EXPECT_EQ(Title(), BaseTitle);
}

// A report holding both a read and a write event: the worker is still waiting for its
// first window call when the client connects and sends, so the new connection is found
// readable and writable at once.
TEST_F(ConnectionCommandsTest, AReportWithReadAndWriteShowsBothCountsReceivedFirst)
{
    const uint16_t port = FreePort();
    SetField(*Dialog, "PortEdit", QString::number(port));
    Click(*Dialog, "ListenButton");  // no event is processed until the wait below
    // The connect succeeds although nothing has been accepted yet, because the system completes it
    // in the listening socket's backlog.
    Fd client = ConnectToLoopback(port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(SendAll(client.Get(), "both"));
    // The bytes have to be at the dialog's end before the worker looks. If they came later, the
    // write event would be reported alone and the line checked below would not appear.
    ASSERT_TRUE(WaitUntilDelivered(client.Get()));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'both'"));
    const std::string pane = PaneText(*Dialog);
    // Received comes before sent, and the text follows on the next line: 4 bytes for "both", 0
    // sent as the dialog has sent nothing.
    EXPECT_NE(pane.find(" (127.0.0.1) --> FD_READ FD_WRITE  4 Bytes received. 0 Bytes sent\nReceived: 'both'\n"),
              std::string::npos)
        << pane;
}

// An accept that fails for want of descriptors is reported, and the server goes on with
// the clients it has; the waiting client is accepted once descriptors are free again.
TEST_F(ConnectionCommandsTest, AnAcceptShortOfDescriptorsKeepsTheServerAndItsClients)
{
    const uint16_t port = Listen();
    Fd first = AddClient(port).Peer;
    // Made before the limit is set, as creating a socket needs a descriptor. Only the connect
    // happens under the limit, and that uses the one already there.
    Fd second(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(second);
    const std::string refused = "\nClient 0 (0.0.0.0) --> FD_ACCEPT \nProcessEvent Error " + FormatError(10024) + "\n";
    // Painting hands work to Qt's thread pool, and a new pool thread that finds no free
    // descriptor aborts the process: the window paints nothing while the limit holds.
    Dialog->hide();
    {
        // The limit holds for this block only. Leaving it, by an early return from a failed
        // assertion too, gives the descriptors back.
        const DescriptorLimit limit;
        ASSERT_TRUE(limit.Applied);
        const sockaddr_in address = LoopbackAddress(port);
        // This succeeds in the backlog even though the server cannot accept, so the client is left
        // waiting there.
        ASSERT_EQ(connect(second.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(WaitForLog(*Dialog, refused)) << PaneText(*Dialog);
    }
    // Sent only after the block. That "late" gets logged proves that the waiting client was
    // accepted after the failure, without connecting again.
    ASSERT_TRUE(SendAll(second.Get(), "late"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'late'")) << PaneText(*Dialog);
    ASSERT_TRUE(SendAll(first.Get(), "kept"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'kept'"));
    const std::string pane = PaneText(*Dialog);
    // The client stays in the backlog while the limit holds, yet the failure may be reported only
    // once.
    EXPECT_EQ(Count(pane, "ProcessEvent Error"), 1u) << pane;
    EXPECT_EQ(pane.find("Stop Listening."), std::string::npos) << pane;
    // The listening socket and the two clients.
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 3u);
    EXPECT_EQ(Title(), BaseTitle + " - Server");
}

// A worker that cannot be started is reported, and what the command opened is closed.
TEST_F(ConnectionCommandsTest, AWorkerThatCannotStartIsReportedAndTheEngineClosed)
{
    uint16_t serverPort = 0;
    const Fd server = ListenOnLoopback(serverPort);
    ASSERT_TRUE(server);
    struct Case {
        const char* Name;
        // The port is known only when the command runs, so the expected text is built then and
        // returned.
        std::function<std::string()> Command;  // gives its progress line
    };
    const Case cases[] = {
        {"Listen",
         [this] {
             const uint16_t port = FreePort();
             SetField(*Dialog, "PortEdit", QString::number(port));
             Click(*Dialog, "ListenButton");
             return "Listening (127.0.0.1) on Port " + std::to_string(port) +
                    ".... (waiting for FD_ACCEPT).\nMaximum idle time per client: 300 seconds\n";
         }},
        {"Connect",
         [this, serverPort] {
             Connect(serverPort);
             return "Connecting to Server (127.0.0.1) on Port " + std::to_string(serverPort) +
                    ".... (waiting for FD_CONNECT)\n";
         }},
    };
    bool failNextStart = false;  // the dialog asks on this thread
    // Gives true once and clears the flag in the same step. A flag that is false after the command
    // thus shows that the dialog did ask, and the next start goes ahead. It is set before
    // NewDialog() so that the dialogs made from these options have it.
    Options.Core.WorkerStartFails = [&failNextStart] { return std::exchange(failNextStart, false); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NewDialog();
        failNextStart = true;
        const std::string progress = c.Command();
        EXPECT_FALSE(failNextStart);
        // No wait comes before these checks: the command has to undo what it opened before the
        // click returns.
        EXPECT_FALSE(Dialog->Core().IsWorkerRunning());
        EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 0u);
        EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0);
        ASSERT_TRUE(WaitForLog(*Dialog, "Socket(s) closed."));
        WaitForTicks(3);
        const std::string pane = PaneText(*Dialog);
        // The progress line is logged before the worker is started, so it still stands in front of
        // the error.
        EXPECT_TRUE(pane.ends_with(progress + "Error: the worker thread could not be started.\nSocket(s) closed.\n"))
            << pane;
        EXPECT_EQ(Title(), BaseTitle);
    }
    // The next start is a normal one.
    const uint16_t port = Listen();
    EXPECT_TRUE(Dialog->Core().IsWorkerRunning());
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle + " - Server"; }, 5000));
    Fd client = AddClient(port).Peer;
    EXPECT_TRUE(client);
}

// Close Socket and at once Listen: the old worker finishes before the new server starts,
// and only the new worker serves it.
TEST_F(ConnectionCommandsTest, OneWorkerAtATimeServesTheEngine)
{
    const uint16_t port = Listen();
    Fd first = AddClient(port).Peer;
    Click(*Dialog, "CloseButton");
    Click(*Dialog, "ListenButton");  // the same port, before the old worker had a chance to end
    // The idle-time line is the last one a Listen logs, so a second one means that the second
    // server is up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Count(PaneText(*Dialog), "Maximum idle time per client: 300 seconds") == 2; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle + " - Server"; }, 5000));
    const std::string listening =
        "Listening (127.0.0.1) on Port " + std::to_string(port) + ".... (waiting for FD_ACCEPT).\n";
    // The same "Listening" text is asked for twice with the end of the first server between, so
    // the second start has to be logged after the old worker's last line.
    EXPECT_TRUE(InOrder(PaneText(*Dialog), {listening, "Socket(s) closed.\nStop Listening.\n\n", listening}))
        << PaneText(*Dialog);

    Fd second = AddClient(port).Peer;
    ASSERT_TRUE(SendAll(second.Get(), "again"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'again'"));
    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Title() == BaseTitle; }, 5000));
    Dialog->Core().JoinWorker();
    EXPECT_TRUE(WaitForLogCount(*Dialog, "Stop Listening.\n", 2));
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    // One line for each of the two workers. A worker that ended twice, or a third one, would
    // change the count.
    EXPECT_EQ(Count(pane, "Stop Listening.\n"), 2u) << pane;
    // "again" is the only data sent in this test, so a second read report would mean that it was
    // handled twice.
    EXPECT_EQ(Count(pane, " Bytes received."), 1u) << pane;
    EXPECT_TRUE(pane.ends_with("Socket(s) closed.\nStop Listening.\n\n")) << pane;
}

// Closing the window, or destroying it, in every phase of a worker's life: the worker ends
// silently and promptly, and is joined before the dialog goes.
TEST_F(ConnectionCommandsTest, ClosingTheWindowInEveryPhaseStopsAndJoinsTheWorker)
{
    // What a phase opens and has to keep open while the dialog is closed. It is made anew in each
    // round, so nothing is left for the next dialog.
    struct Scene {
        Fd Listener;
        Fd Peer;  // the test's end of the dialog's connection
        std::unique_ptr<Flooder> Flood;
    };
    struct Phase {
        const char* Name;
        bool Quiet;                        // the pane and the title must stay as they are
        size_t ClosedLines;                // "Socket(s) closed." lines of the phase itself
        std::function<void(Scene&)> Enter;
    };
    // A failed ASSERT only leaves this lambda, not the test. The loop therefore asks for fatal
    // failures after entering a phase.
    const auto connectAsClient = [this](Scene& scene) {
        uint16_t port = 0;
        scene.Listener = ListenOnLoopback(port);
        ASSERT_TRUE(scene.Listener);
        Connect(port);
        scene.Peer = AcceptOne(scene.Listener);
        ASSERT_TRUE(scene.Peer);
        ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
    };
    const auto waitForFlood = [this](Scene& scene) {
        // Three reports show that the flood is well under way, so that the window is closed while
        // the worker is busy reading.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Count(PaneText(*Dialog), " Bytes received.") >= 3; }, 10000));
        EXPECT_GT(scene.Flood->Sent.load(), 0u);
    };
    const Phase phases[] = {
        {"starting", false, 0, [this](Scene&) { Click(*Dialog, "ListenButton"); }},  // still waits for its title
        {"listening", true, 0, [this](Scene&) { Listen(); }},
        {"connected as a server", true, 0, [this](Scene& scene) { scene.Peer = AddClient(Listen()).Peer; }},
        {"connected as a client", true, 0, connectAsClient},
        {"flooded by a client", false, 0,
         [&](Scene& scene) {
             scene.Flood = std::make_unique<Flooder>(AddClient(Listen()).Peer, ZeroBytes);
             waitForFlood(scene);
         }},
        {"flooded by the server", false, 0,
         [&](Scene& scene) {
             connectAsClient(scene);
             // The peer moves into the flooder and leaves scene.Peer empty, so the check for a
             // closed peer at the end of the round skips the flooded phases.
             scene.Flood = std::make_unique<Flooder>(std::move(scene.Peer), ZeroBytes);
             waitForFlood(scene);
         }},
        {"ending after Close Socket", false, 1,
         [this](Scene& scene) {
             scene.Peer = AddClient(Listen()).Peer;
             Click(*Dialog, "CloseButton");
         }},
    };
    for (const Phase& phase : phases) {
        // Each of the seven phases is run twice, once with close() and once by destroying the
        // dialog, which makes 14 rounds.
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(phase.Name) + (destroy ? ", destroying the dialog" : ", closing the window"));
            NewDialog();
            // Some phases click Listen directly, so the field needs a port that is free in this
            // round.
            SetField(*Dialog, "PortEdit", QString::number(FreePort()));
            Scene scene;
            phase.Enter(scene);
            if (HasFatalFailure())
                return;
            // Lines still on their way from the phase itself have to arrive before the copy is
            // taken, or they would look like something the closing has logged.
            if (phase.Quiet)
                WaitForTicks(3);
            const std::string before = PaneText(*Dialog);
            const std::string titleBefore = Title();

            if (destroy) {
                // Covers just the destruction, in which the worker has to be stopped and joined.
                const HangGuard guard("destroying the dialog");
                Dialog.reset();
            } else {
                {
                    const HangGuard guard("closing the window");
                    Dialog->close();
                    EXPECT_FALSE(Dialog->isVisible());
                    // close() only hides the dialog, so the object is still there to be asked.
                    // Joining under the guard checks that the worker really ends.
                    Dialog->Core().JoinWorker();
                }
                EXPECT_FALSE(Dialog->Core().IsWorkerRunning());
                EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 0u);
                // Closing the window logs no such line. Only the last phase has one, from its own
                // click on Close Socket.
                EXPECT_TRUE(WaitForLogCount(*Dialog, "Socket(s) closed.", phase.ClosedLines));
                WaitForTicks(3);
                const std::string after = PaneText(*Dialog);
                if (phase.Quiet) {
                    EXPECT_EQ(after, before);
                    EXPECT_EQ(Title(), titleBefore);
                } else {
                    // Here the log may still have grown by lines that were already under way, so
                    // the text is not compared as a whole; only the lines that must not appear are
                    // looked for.
                    EXPECT_EQ(after.find("ProcessEvent Error"), std::string::npos) << after;
                    EXPECT_EQ(after.find("Connection abandoned."), std::string::npos) << after;
                    EXPECT_EQ(Count(after, "Socket(s) closed."), phase.ClosedLines) << after;
                    // In the phase that clicked Close Socket, the worker may or may not have said
                    // "Stop Listening." before the window closed, so the line is left unchecked
                    // there.
                    if (phase.ClosedLines == 0) {
                        EXPECT_EQ(after.find("Stop Listening."), std::string::npos) << after;
                    }
                }
                const HangGuard guard("destroying the closed dialog");
                Dialog.reset();
            }
            if (scene.Peer) {  // the dialog let its peer go
                EXPECT_TRUE(EndedByTheOtherSide(scene.Peer));
            }
        }
    }
}

}  // namespace
