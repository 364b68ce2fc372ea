// The connections window with the real dialog and python3 peers on 127.0.0.1: the table's
// counts against the bytes the peers sent and received, its row menu, its sort and
// selection across refreshes, and the traffic chart against the counts.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"

#include "window/TrafficChart.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QTableView>

#include <sstream>

namespace {

// A python3 peer that takes commands on its standard input and answers each in one line:
// "send HEX" (answer "sent"), "recv N" (up to N bytes within 20 s: "got HEX"), "eof"
// (the next read: "EOF", "DATA HEX" or "TIMEOUT") and "quiet" ("quiet" when nothing is
// waiting, else "EOF" or "DATA"). It ends with its standard input.
constexpr char PeerScript[] = R"(
import select, socket, sys
if sys.argv[1] == 'connect':
    s = socket.create_connection(('127.0.0.1', int(sys.argv[2])))
    print(s.getsockname()[1], flush=True)
else:
    l = socket.socket()
    l.bind(('127.0.0.1', 0))
    l.listen(1)
    print(l.getsockname()[1], flush=True)
    s, _ = l.accept()
for line in sys.stdin:
    words = line.split()
    if words[0] == 'send':
        s.sendall(bytes.fromhex(words[1]))
        print('sent', flush=True)
    elif words[0] == 'recv':
        n, got = int(words[1]), b''
        s.settimeout(20)
        try:
            while len(got) < n:
                b = s.recv(n - len(got))
                if not b:
                    break
                got += b
        except socket.timeout:
            pass
        print('got ' + got.hex(), flush=True)
    elif words[0] == 'eof':
        s.settimeout(20)
        try:
            b = s.recv(65536)
            print('EOF' if not b else 'DATA ' + b.hex(), flush=True)
        except socket.timeout:
            print('TIMEOUT', flush=True)
        except ConnectionResetError:
            print('EOF', flush=True)
    elif words[0] == 'quiet':
        ready, _, _ = select.select([s], [], [], 0)
        if not ready:
            print('quiet', flush=True)
        else:
            print('EOF' if not s.recv(65536, socket.MSG_PEEK) else 'DATA', flush=True)
)";

// Two digits for each byte, the high half first, as the script's bytes.fromhex reads them: 'A',
// 0x41, becomes "41".
std::string Hex(const std::string& bytes)
{
    static const char Digits[] = "0123456789abcdef";
    std::string hex;
    // The type must be unsigned: where char is signed, a byte from 0x80 on would be negative and
    // its shifted value would index in front of the table.
    for (unsigned char byte : bytes) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 15];
    }
    return hex;
}

// Drives one python3 process in strict turns: a command goes to its standard input and one line
// comes back. The peer is a separate process and its answers are awaited with Qt's events running,
// because the dialog it talks to lives in the test's own thread and could not serve the connection
// otherwise.
class PythonPeer {
public:
    // A client of the dialog's server on port; or, with port 0, a server the dialog connects to.
    explicit PythonPeer(uint16_t port)
    {
        // With -c, Python's sys.argv[0] is "-c" itself, so the word after the script is the
        // argv[1] that chooses the role.
        const std::vector<std::string> arguments =
            port != 0 ? std::vector<std::string>{"-c", PeerScript, "connect", std::to_string(port)}
                      : std::vector<std::string>{"-c", PeerScript, "listen"};
        // A peer that did not start keeps Port at 0, which the tests check before they use it.
        if (!Process.Start(PythonProgram(), arguments))
            return;
        // The first line is the port. A client writes it once it is connected; a server writes it
        // after listen and before accept, so the dialog can connect as soon as the constructor
        // returns.
        const std::string first = Answer();
        // Checked before stoul, which throws when the text is empty or does not begin with a
        // number.
        if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos)
            Port = uint16_t(std::stoul(first));
    }
    // Its own port: the local one of a client (getsockname), the listening one of a server.
    uint16_t Port = 0;

    // "sent" means that the system has taken the bytes, not that the dialog has read them, so
    // tests wait for the count in the table afterwards. The bytes must not be empty, as the script
    // needs a second word.
    bool Send(const std::string& bytes) { return Ask("send " + Hex(bytes)) == "sent"; }
    std::string Receive(size_t length)
    {
        // The answer holds fewer bytes than asked for if the connection ends or 20 seconds pass
        // first, so callers compare the text they get back.
        const std::string answer = Ask("recv " + std::to_string(length));
        std::string bytes;
        // Starts behind the four characters of "got " and takes two digits at a time: "got 4142"
        // gives "AB". With an empty answer, or none but "got ", the loop does not run.
        for (size_t at = 4; at + 1 < answer.size(); at += 2)
            bytes += char(std::stoi(answer.substr(at, 2), nullptr, 16));
        return bytes;
    }
    // Waits up to 20 seconds for the other side to close or send. The script reports a reset as
    // "EOF" too, so either kind of close passes.
    std::string NextRead() { return Ask("eof"); }
    // Looks without waiting and without taking bytes out, so what is there can still be received.
    // It says something about this moment alone.
    std::string Quiet() { return Ask("quiet"); }

private:
    // Each command's answer is taken before the next command goes out; a line left unread would be
    // mistaken for the following answer.
    std::string Ask(const std::string& command)
    {
        Process.Write(command + "\n");
        return Answer();
    }
    // The next line it writes, the dialog's events served meanwhile; empty when none comes.
    std::string Answer()
    {
        // The wait of 30 seconds is longer than the 20 the script allows itself, so its "TIMEOUT"
        // or a short "got" arrives before this gives up. It also stops when the process has ended,
        // since no line can come then.
        size_t end = std::string::npos;
        (void)QTest::qWaitFor(
            [&] {
                Output += Process.ReadOutput();
                end = Output.find('\n');
                return end != std::string::npos || Process.Finished();
            },
            30000);
        if (end == std::string::npos) {
            // The failure is recorded here with what the process wrote, so callers may simply go
            // on with an empty answer.
            ADD_FAILURE() << "the python peer did not answer: " << Output << Process.ReadErrors();
            return {};
        }
        std::string line = Output.substr(0, end);
        // Takes out the line and its break; what came after them stays for the next call.
        Output.erase(0, end + 1);
        return line;
    }

    ChildProcess Process;
    // What has been read from the process and not yet returned as a line.
    std::string Output;
};

using Column = ConnectionsModel::Column;

// Reads the connections window as a user sees it, through the table's own model, so sorting is
// included. Rows are found by the peer's port, which the test knows from the peer itself, because
// a row's number can change with each refresh or sort.
class ConnectionsViewTest : public LoopbackDialogFixture {
protected:
    ConnectionsView& View() { return Dialog->ConnectionsWindow(); }
    QAbstractItemModel& Shown() { return *View().Table().model(); }
    // A cell as the table shows it, rows in the view's order.
    std::string Cell(int row, Column column) { return Shown().index(row, column).data().toString().toStdString(); }
    // The view row of the connection whose peer has that port; -1 while none.
    int RowOfPort(uint16_t port)
    {
        // Searched anew at each call. A row number kept over a wait may belong to another
        // connection by then.
        for (int row = 0; row < Shown().rowCount(); ++row)
            if (Cell(row, Column::Port) == std::to_string(port))
                return row;
        return -1;
    }
    bool WaitForCell(uint16_t port, Column column, const std::string& text)
    {
        // The table follows the connections with a delay, so the cell is polled. The row is looked
        // up in each round, and the -1 of a missing row is caught before Cell is asked.
        const bool shown = QTest::qWaitFor(
            [&] {
                const int row = RowOfPort(port);
                return row >= 0 && Cell(row, column) == text;
            },
            10000);
        if (!shown)
            ADD_FAILURE() << "port " << port << " column " << int(column) << ": "
                          << (RowOfPort(port) >= 0 ? Cell(RowOfPort(port), column) : std::string("no row"))
                          << " instead of " << text;
        return shown;
    }
    void OpenView()
    {
        ClickLogMenuItem(*Dialog, "ShowConnectionsAction");
        // A failed ASSERT returns from this helper, not from the test that called it, so the test
        // goes on after the failure is recorded.
        ASSERT_TRUE(QTest::qWaitFor([&] { return View().isVisible(); }, 5000));
    }
    // Clicks an item of a table row's context menu, as a right click and a click do.
    void ClickRowMenuItem(int row, const char* name, bool expectEnabled = true)
    {
        QTableView& table = View().Table();
        // The middle of the row's first cell in the viewport's coordinates. The event carries the
        // same point for the screen as well.
        const QPoint at = table.visualRect(Shown().index(row, 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table.viewport()->mapToGlobal(at));
        // sendEvent returns when the event has been handled, so the steps below rely on the menu
        // opening without a loop of its own that would hold this call until it closes.
        QApplication::sendEvent(table.viewport(), &event);
        QMenu* menu = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000));
        QAction* action = MenuAction(*menu, name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_EQ(action->isEnabled(), expectEnabled) << name;
        // A menu may be deleted when it closes. The guarded pointer turns null in that case, and
        // the wait at the end asks for that first before it touches the menu.
        const QPointer<QMenu> open(menu);
        // An item expected to be disabled is not clicked. The menu is closed, so that it is not
        // still the active popup when the next one is looked for.
        if (!expectEnabled) {
            menu->close();
            return;
        }
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 5000));
    }
    // Peers connected to the server on port, each once it is listed in the table.
    std::vector<std::unique_ptr<PythonPeer>> Peers(uint16_t port, int count)
    {
        std::vector<std::unique_ptr<PythonPeer>> peers;
        for (int i = 0; i < count; ++i) {
            // The peers join one after another, each listed before the next connects. They are
            // held by pointer, so a growing vector moves the pointers and not the running
            // processes.
            peers.push_back(std::make_unique<PythonPeer>(port));
            // EXPECT and not ASSERT, because a function that returns a value cannot use the
            // latter.
            EXPECT_NE(peers.back()->Port, 0);
            EXPECT_TRUE(QTest::qWaitFor([&] { return RowOfPort(peers.back()->Port) >= 0; }, 10000));
        }
        return peers;
    }
};

TEST_F(ConnectionsViewTest, TheActionShowsAndHidesTheWindowWhichRefreshesOnlyWhileShown)
{
    QAction& action = Dialog->ShowConnectionsAction();
    EXPECT_FALSE(action.isChecked());
    EXPECT_EQ(action.shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    EXPECT_FALSE(View().isVisible());
    EXPECT_FALSE(View().IsRefreshing());
    OpenView();
    EXPECT_TRUE(action.isChecked());
    EXPECT_EQ(View().windowTitle(), "Connections");
    EXPECT_TRUE(View().IsRefreshing());
    EXPECT_EQ(Shown().columnCount(), int(Column::ColumnCount));
    View().close();  // its close box
    // The close box must clear the action's check mark as well. If it stayed set, the next click
    // in the menu would clear it instead of showing the window again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !action.isChecked(); }, 5000));
    EXPECT_FALSE(View().IsRefreshing());
    ClickLogMenuItem(*Dialog, "ShowConnectionsAction");
    EXPECT_TRUE(View().isVisible());
    // The same menu item clicked a second time hides the window, and the refreshing has to stop
    // this way too.
    ClickLogMenuItem(*Dialog, "ShowConnectionsAction");
    EXPECT_FALSE(View().isVisible());
    EXPECT_FALSE(View().IsRefreshing());
}

// Telnet mode: three lines in one send are one read or two but three messages.
TEST_F(ConnectionsViewTest, TheCountsAreTheBytesAndMessagesThePeersSentAndReceived)
{
    ASSERT_NE(ListenInMode(*Dialog, 2), 0);
    const uint16_t port = uint16_t(Child<QLineEdit>(*Dialog, "PortEdit")->text().toUInt());
    OpenView();
    auto peers = Peers(port, 3);
    // Peer i sends i + 1 messages, in 5, 15 and 12 bytes. The sizes all differ, so counts shown in
    // the wrong row are noticed.
    const std::string sent[] = {"one\r\n", "first\r\nsecond\r\n", "a\r\nbb\r\nccc\r\n"};
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(peers[i]->Send(sent[i]));
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitForCell(peers[i]->Port, Column::BytesIn, std::to_string(sent[i].size())));

    // Send to "All Clients".
    ASSERT_EQ(RecipientListOf(*Dialog)->currentIndex(), 0);
    // The field gets backslash escapes as a user would type them; they are sent as CR and LF,
    // which makes 8 bytes in all.
    SetField(*Dialog, "TextEdit", "hi all\\r\\n");
    Click(*Dialog, "SendButton");
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string received = peers[i]->Receive(8);
        EXPECT_EQ(received, "hi all\r\n");
        // Asked right after the 8 bytes were taken: anything more would mean that the text was
        // sent twice or with something added.
        EXPECT_EQ(peers[i]->Quiet(), "quiet");
        const uint16_t peerPort = peers[i]->Port;
        // Waits until a refresh has brought in the sent bytes; the row's other cells are read
        // after that.
        ASSERT_TRUE(WaitForCell(peerPort, Column::BytesOut, std::to_string(received.size())));
        const int row = RowOfPort(peerPort);
        EXPECT_EQ(Cell(row, Column::MessagesIn), std::to_string(i + 1));
        EXPECT_EQ(Cell(row, Column::MessagesOut), "1");
        EXPECT_EQ(Cell(row, Column::Address), "127.0.0.1");
        EXPECT_EQ(Cell(row, Column::Role), "Client");
        EXPECT_EQ(Cell(row, Column::State), "Open");
        EXPECT_FALSE(Cell(row, Column::ClosesIn).empty());  // the server's idle limit
        EXPECT_FALSE(Cell(row, Column::Idle).empty());
        EXPECT_EQ(Cell(row, Column::ConnectedSince).size(), 8u) << Cell(row, Column::ConnectedSince);  // hh:mm:ss
    }
    // The handles are those the log names the clients by.
    std::vector<uint32_t> accepted = AcceptedSockets(*Dialog);
    ASSERT_EQ(accepted.size(), 3u);
    // The rows may stand in any order, so each handle is looked for among all the accepted ones.
    // The table writes handles in hex, hence base 16.
    for (int row = 0; row < 3; ++row) {
        const uint32_t handle = uint32_t(std::stoul(Cell(row, Column::Handle), nullptr, 16));
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), handle), accepted.end()) << Cell(row, Column::Handle);
        EXPECT_NE(PaneText(*Dialog).find(ClientText(handle) + " --> FD_ACCEPT"), std::string::npos);
    }
}

TEST_F(ConnectionsViewTest, CloseConnectionInARowsMenuClosesThatConnectionAlone)
{
    const uint16_t port = Listen();
    OpenView();
    auto peers = Peers(port, 3);
    const int row = RowOfPort(peers[1]->Port);
    // Read before the close, since the row and its handle are gone from the table afterwards.
    const uint32_t handle = uint32_t(std::stoul(Cell(row, Column::Handle), nullptr, 16));
    ClickRowMenuItem(row, "CloseConnectionAction");
    EXPECT_EQ(peers[1]->NextRead(), "EOF");
    EXPECT_TRUE(WaitForLog(*Dialog, "Closing " + ClientText(handle) + ".\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return RowOfPort(peers[1]->Port) < 0; }, 10000));
    EXPECT_EQ(Shown().rowCount(), 2);
    // The neighbours on both sides must still be listed and have received neither bytes nor an
    // end.
    for (size_t other : {0u, 2u}) {
        EXPECT_EQ(peers[other]->Quiet(), "quiet");
        EXPECT_GE(RowOfPort(peers[other]->Port), 0);
    }
}

TEST_F(ConnectionsViewTest, SendToPicksTheRowsConnectionAndSendTextReachesItAlone)
{
    const uint16_t port = Listen();
    OpenView();
    auto peers = Peers(port, 3);
    // The entry for all clients and the three peers make 4. The list must be complete before a row
    // can be picked in it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 4; }, 10000));

    ClickRowMenuItem(RowOfPort(peers[2]->Port), "SendToAction");
    const std::string chosen = RecipientListOf(*Dialog)->currentText().toStdString();
    const uint32_t handle = uint32_t(std::stoul(Cell(RowOfPort(peers[2]->Port), Column::Handle), nullptr, 16));
    EXPECT_EQ(RecipientListOf(*Dialog)->currentData().toUInt(), handle) << chosen;

    SetField(*Dialog, "TextEdit", "only you\\n");
    // Sent from the row of peer 1 while peer 2 is the one picked, so the row has to decide who
    // gets the text and not the list. The 9 bytes are the 8 of "only you" and the line feed.
    ClickRowMenuItem(RowOfPort(peers[1]->Port), "SendTextAction");
    EXPECT_EQ(peers[1]->Receive(9), "only you\n");
    ASSERT_TRUE(WaitForCell(peers[1]->Port, Column::MessagesOut, "1"));
    for (size_t other : {0u, 2u})
        EXPECT_EQ(peers[other]->Quiet(), "quiet");
    // The Hex switch's form, as Send takes it.
    Child<QCheckBox>(*Dialog, "HexSwitch")->setChecked(true);
    // The same field now holds hex: 41 42 0a are the three bytes "AB\n".
    SetField(*Dialog, "TextEdit", "41 42 0a");
    ClickRowMenuItem(RowOfPort(peers[0]->Port), "SendTextAction");
    EXPECT_EQ(peers[0]->Receive(3), "AB\n");
    EXPECT_EQ(peers[2]->Quiet(), "quiet");
    EXPECT_EQ(RecipientListOf(*Dialog)->currentData().toUInt(), handle) << "the pick stays";
}

TEST_F(ConnectionsViewTest, AClientsOneRowIsItsServerWhichItCanCloseButNotPick)
{
    // Port 0 makes the peer the listening side, so the dialog takes the part of the client.
    PythonPeer server(0);
    ASSERT_NE(server.Port, 0);
    OpenView();
    ServerAddressControlOf(*Dialog)->SetAddress(0x7F000001);
    SetField(*Dialog, "PortEdit", QString::number(server.Port));
    Click(*Dialog, "ConnectButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
    ASSERT_TRUE(WaitForCell(server.Port, Column::Role, "Server"));
    EXPECT_EQ(Shown().rowCount(), 1);
    EXPECT_EQ(Cell(0, Column::ClosesIn), "");  // a client has no idle limit
    ASSERT_TRUE(server.Send("from the server\n"));
    // "from the server" has 15 characters and the line feed is the 16th.
    ASSERT_TRUE(WaitForCell(server.Port, Column::BytesIn, "16"));
    // The item must be there but disabled, as a client has one connection and nothing to pick
    // from. The helper then closes the menu without a click.
    ClickRowMenuItem(0, "SendToAction", false);
    SetField(*Dialog, "TextEdit", "to the server");
    ClickRowMenuItem(0, "SendTextAction");
    EXPECT_EQ(server.Receive(13), "to the server");
    ASSERT_TRUE(WaitForCell(server.Port, Column::BytesOut, "13"));
    ClickRowMenuItem(0, "CloseConnectionAction");
    EXPECT_EQ(server.NextRead(), "EOF");
    EXPECT_TRUE(WaitForLog(*Dialog, "Closing Server (127.0.0.1)."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Shown().rowCount() == 0; }, 10000));
}

TEST_F(ConnectionsViewTest, NumbersSortAsNumbersAndTheSelectionSurvivesRefreshes)
{
    const uint16_t port = Listen();
    OpenView();
    auto peers = Peers(port, 3);
    // As text these would sort as 10, 100, 9; as numbers they are 9, 10, 100. Connecting in
    // neither order keeps the order of arrival from passing for a sorted one.
    const size_t sizes[] = {9, 100, 10};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(peers[i]->Send(std::string(sizes[i], 'x')));
        ASSERT_TRUE(WaitForCell(peers[i]->Port, Column::BytesIn, std::to_string(sizes[i])));
    }
    const auto column = [&](Column which) {
        std::vector<std::string> cells;
        for (int row = 0; row < Shown().rowCount(); ++row)
            cells.push_back(Cell(row, which));
        return cells;
    };
    QTableView& table = View().Table();
    table.sortByColumn(Column::BytesIn, Qt::AscendingOrder);
    EXPECT_EQ(column(Column::BytesIn), (std::vector<std::string>{"9", "10", "100"}));
    table.sortByColumn(Column::BytesIn, Qt::DescendingOrder);
    EXPECT_EQ(column(Column::BytesIn), (std::vector<std::string>{"100", "10", "9"}));

    // The 10-byte peer selected; the 9-byte one overtakes both others.
    table.sortByColumn(Column::BytesIn, Qt::AscendingOrder);
    // The peer with 10 bytes is in the middle here, at row 1.
    table.selectRow(RowOfPort(peers[2]->Port));
    // The identity tells whether it is still the same connection that is selected, whatever row it
    // has moved to.
    const uint64_t identity = View().Selected()->Listed.Identity;
    ASSERT_TRUE(peers[0]->Send(std::string(200, 'y')));
    // 9 + 200 bytes. The first row thereby becomes the last without another call to sort, so the
    // order must follow the new counts by itself.
    ASSERT_TRUE(WaitForCell(peers[0]->Port, Column::BytesIn, "209"));
    EXPECT_EQ(column(Column::BytesIn), (std::vector<std::string>{"10", "100", "209"}));
    // Two refresh periods, counted in ticks of the window's timer, so that the selection has to
    // last through further refreshes as well.
    WaitForTicks(2 * ConnectionsView::RefreshPeriodMs / DemoDialog::UiTimerPeriodMs);
    ASSERT_TRUE(View().Selected());
    EXPECT_EQ(View().Selected()->Listed.Identity, identity);
    const QModelIndexList selected = table.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // The selected peer has moved up from row 1 to row 0. A selection kept by row number would now
    // be on the peer with 100 bytes.
    EXPECT_EQ(selected.front().row(), 0);
    EXPECT_EQ(Cell(0, Column::Port), std::to_string(peers[2]->Port));
}

// What the chart's points of one series add up to: rate times the period since the point
// before. The first point's period is not in the series; no byte may have come in it.
double BytesOf(const QList<QPointF>& points)
{
    double bytes = 0;
    // Starts at the second point, as each product needs the time of the point before. Points at 1,
    // 2 and 3 s with rates 0, 600 and 400 give 600 + 400 = 1000 bytes. Fewer than two points give
    // 0.
    for (qsizetype i = 1; i < points.size(); ++i)
        bytes += points[i].y() * (points[i].x() - points[i - 1].x());
    return bytes;
}

TEST_F(ConnectionsViewTest, TheChartSamplesOnlyWhileShownAndItsRatesAddUpToTheCounts)
{
    const uint16_t port = Listen();
    OpenView();
    auto peers = Peers(port, 2);
    EXPECT_EQ(View().Chart(), nullptr) << "made when first shown";
    View().ChartSwitch().click();
    TrafficChart* chart = View().Chart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->IsSampling());

    // Selected before any traffic, so the series of the selected connection covers all of peer 0's
    // bytes.
    View().Table().selectRow(RowOfPort(peers[0]->Port));
    using Series = TrafficChart::Series;
    // Waits for a first point before anything is sent, because BytesOf leaves out the period
    // before it and bytes in that period would be missing from the sum.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->Points(Series::SelectedIn).size() >= 1; }, 10000));
    // Different amounts tell the series apart: 1000 for the selected peer and 1000 + 3000 = 4000
    // for all. The 7 bytes sent out go to the selected peer alone, so both outgoing series must
    // show 7.
    ASSERT_TRUE(peers[0]->Send(std::string(1000, 'a')));
    ASSERT_TRUE(peers[1]->Send(std::string(3000, 'b')));
    SetField(*Dialog, "TextEdit", "seven\\r\\n");
    ClickRowMenuItem(RowOfPort(peers[0]->Port), "SendTextAction");
    ASSERT_EQ(peers[0]->Receive(7), "seven\r\n");
    ASSERT_TRUE(WaitForCell(peers[1]->Port, Column::BytesIn, "3000"));
    ASSERT_TRUE(WaitForCell(peers[0]->Port, Column::BytesIn, "1000"));
    // Two more samples: the last bytes are in one of them.
    const uint64_t taken = chart->SamplesTaken();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chart->SamplesTaken() >= taken + 2; }, 10000));
    // The sums come from rates multiplied by times, so a small rounding error is allowed for.
    EXPECT_NEAR(BytesOf(chart->Points(Series::AllIn)), 4000, 0.5);
    EXPECT_NEAR(BytesOf(chart->Points(Series::AllOut)), 7, 0.01);
    EXPECT_NEAR(BytesOf(chart->Points(Series::SelectedIn)), 1000, 0.5);
    EXPECT_NEAR(BytesOf(chart->Points(Series::SelectedOut)), 7, 0.01);
    // Begins at 0, so an empty series gives 0 and fails the check below.
    const auto highest = [](const QList<QPointF>& points) {
        double y = 0;
        for (const QPointF& point : points)
            y = std::max(y, point.y());
        return y;
    };
    EXPECT_GT(highest(chart->Points(Series::AllIn)), 0);

    // Switched off, and with the window hidden, nothing is sampled.
    View().ChartSwitch().click();
    EXPECT_FALSE(chart->IsSampling());
    const uint64_t off = chart->SamplesTaken();
    // Sends bytes while the chart is off, so there is traffic a sampler still running could
    // record.
    ASSERT_TRUE(peers[1]->Send(std::string(500, 'c')));
    WaitForTicks(1500 / DemoDialog::UiTimerPeriodMs);
    EXPECT_EQ(chart->SamplesTaken(), off);
    // Switched on again first, so that closing the window is the one thing that can stop the
    // sampling next.
    View().ChartSwitch().click();
    EXPECT_TRUE(chart->IsSampling());
    View().close();
    EXPECT_FALSE(chart->IsSampling());
    const uint64_t closed = chart->SamplesTaken();
    WaitForTicks(1500 / DemoDialog::UiTimerPeriodMs);
    EXPECT_EQ(chart->SamplesTaken(), closed);
}

}  // namespace
