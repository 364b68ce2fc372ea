// "to Server:" by host name and IPv6 address, and its recent servers: the real dialog
// with real peers on the loopback addresses.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include "core/AddressTexts.h"
#include "engine/HostName.h"
#include "window/ServerHistory.h"

#include <QToolButton>

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace TestPeers;

namespace {

// A listening socket on ::1 and an ephemeral port.
Fd ListenOnIPv6Loopback(uint16_t& port)
{
    // A failed socket() leaves the Fd empty, which the test below tells apart by its truth value.
    // CLOEXEC keeps the listener out of programs that the test process starts.
    Fd listener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // The zeroed address has port 0, so bind() lets the kernel pick a free port. On failure the
    // caller gets an empty Fd and port keeps its old value.
    if (!listener || bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Get(), 16) != 0)
        return Fd();
    // getsockname() takes the buffer's size in length and fills in the port that the kernel chose,
    // in network byte order.
    socklen_t length = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin6_port);
    return listener;
}

// The pane's lines, without their line ends.
std::vector<std::string> PaneLines(const DemoDialog& dialog)
{
    std::vector<std::string> lines;
    std::istringstream text(PaneText(dialog));
    for (std::string line; std::getline(text, line);) {
        // getline splits at '\n' only, so a line that ends in "\r\n" would keep its '\r' and fail
        // an exact comparison.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Opens the arrow's menu as a click does.
QMenu* OpenRecentMenu(IpAddressEdit& box)
{
    QTest::mouseClick(box.RecentButton(), Qt::LeftButton);
    QMenu* menu = nullptr;
    // The popup is polled for up to five seconds. The condition also stores what it finds, so menu
    // is set once the wait succeeds; an active popup that is not a QMenu casts to null and the
    // wait goes on.
    const bool shown = QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000);
    return shown ? menu : nullptr;
}

// What the arrow's menu offers, from the top; it is closed again.
std::vector<std::string> RecentOffered(IpAddressEdit& box)
{
    std::vector<std::string> texts;
    QMenu* menu = OpenRecentMenu(box);
    EXPECT_NE(menu, nullptr) << "no menu";
    if (menu == nullptr)
        return texts;
    // Disabled entries are skipped, so a menu with nothing to pick gives an empty list. In a menu
    // text "&&" stands for a literal '&', which is put back before comparing.
    for (const QAction* action : menu->actions()) {
        if (action->isEnabled())
            texts.push_back(action->text().replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString());
    }
    // A popup left open would take the next click, and the next OpenRecentMenu would find this one
    // instead of its own.
    menu->close();
    return texts;
}

class ServerNamesTest : public LoopbackDialogFixture {
protected:
    // Each test calls NewDialog() itself before it uses Dialog.
    ServerNamesTest() : LoopbackDialogFixture(false) {}

    // Looked up anew on each call, because NewDialog() replaces the dialog; a reference kept
    // across that call would belong to the old one.
    IpAddressEdit& Box() { return *ServerAddressControlOf(*Dialog); }
    // Connects to what the box names as a user does: the text set, then the button.
    void ConnectTo(const char* server, uint16_t port)
    {
        Box().SetServerText(QString::fromLatin1(server));
        SetField(*Dialog, "PortEdit", QString::number(port));
        Click(*Dialog, "ConnectButton");
    }
};

TEST_F(ServerNamesTest, AConnectByNameLogsEachStepAndReachesTheServer)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    uint16_t port = 0;
    const Fd listener = ListenOnLoopback(port);
    ASSERT_TRUE(listener);

    // Typed as a user does: the box turns into a line at the first letter.
    QTest::mouseClick(Box().Field(0), Qt::LeftButton);
    // Selects what the field holds, so that the first letter replaces it.
    QTest::keyClick(Box().Field(0), Qt::Key_A, Qt::ControlModifier);
    // The focus widget is asked for at each key: when the box changes form, the later letters must
    // go to whichever widget has the focus then.
    for (const char* key = "localhost"; *key != '\0'; ++key)
        QTest::keyClick(QApplication::focusWidget(), *key);
    ASSERT_EQ(Box().ServerText().toStdString(), "localhost");
    SetField(*Dialog, "PortEdit", QString::number(port));
    Click(*Dialog, "ConnectButton");

    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT ")) << PaneText(*Dialog);
    const std::string p = std::to_string(port);
    const std::vector<std::string> lines = PaneLines(*Dialog);
    ASSERT_GE(lines.size(), 5u) << PaneText(*Dialog);
    // This machine's hosts file gives localhost the one address.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
              (std::vector<std::string>{"Connecting to Server (localhost) on Port " + p + ".... (waiting for FD_CONNECT)",
                                        "Resolved localhost to 127.0.0.1", "Trying 127.0.0.1 on Port " + p}))
        << PaneText(*Dialog);
    // The first write event may come in the same report.
    EXPECT_TRUE(lines[4] == "Server (127.0.0.1) --> FD_CONNECT " ||
                lines[4] == "Server (127.0.0.1) --> FD_CONNECT FD_WRITE  0 Bytes sent")
        << lines[4];
    EXPECT_TRUE(AcceptOne(listener));
}

TEST_F(ServerNamesTest, AnIPv6AddressConnectsWithOrWithoutBrackets)
{
    uint16_t port = 0;
    const Fd listener = ListenOnIPv6Loopback(port);
    ASSERT_TRUE(listener) << "no ::1 on this machine";
    // Both spellings must be logged as plain ::1. One listener serves both rounds, while each
    // round gets a fresh dialog.
    for (const char* server : {"::1", "[::1]"}) {
        SCOPED_TRACE(server);
        NewDialog();
        ASSERT_TRUE(WaitForPane(*Dialog));
        ConnectTo(server, port);
        EXPECT_TRUE(WaitForLog(*Dialog, "Connecting to Server (::1) on Port " + std::to_string(port) + ".... "))
            << PaneText(*Dialog);
        EXPECT_TRUE(WaitForLog(*Dialog, "Server (::1) --> FD_CONNECT ")) << PaneText(*Dialog);
        EXPECT_TRUE(AcceptOne(listener));
        // The list is indexed only if it has exactly one entry; any other count compares an empty
        // string and fails without reading out of range.
        EXPECT_EQ(RecipientItems(*Dialog).size() == 1 ? RecipientItems(*Dialog)[0].first : std::string(), "Server (::1)");
    }
}

TEST_F(ServerNamesTest, ConnectOnTheCommandLineNamesTheServerInTheBox)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    uint16_t port = 0;
    const Fd listener = ListenOnLoopback(port);
    ASSERT_TRUE(listener);
    StartRequest request;
    request.Connect = "localhost";
    request.Port = port;
    Dialog->ApplyStartRequest(request);

    EXPECT_TRUE(Box().IsTextMode());
    EXPECT_EQ(Box().ServerText().toStdString(), "localhost");
    EXPECT_TRUE(WaitForLog(*Dialog, "Connecting to Server (localhost) on Port " + std::to_string(port) + ".... "));
    EXPECT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT ")) << PaneText(*Dialog);
    EXPECT_TRUE(AcceptOne(listener));
    // The history keeps the text as it was given, not the address it resolved to.
    EXPECT_EQ(ServerHistory::Recent(), QStringList{QStringLiteral("localhost")});
}

TEST_F(ServerNamesTest, ATextThatNamesNoServerShowsWhyAndStartsNothing)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    const std::string startup = PaneText(*Dialog);
    MessageBoxCatcher boxes;
    // 249 letters, one dot inserted at position 100 and the four characters of ".com" make 254.
    const std::string longName = std::string(249, 'a').insert(100, ".") + ".com";  // 254 characters
    ASSERT_EQ(longName.size(), 254u);
    for (const std::string& server : {std::string("256.1.1.1"), std::string("[::1]:80"), longName}) {
        SCOPED_TRACE(server);
        // Emptied for each text, so that the count of one below means this text's own message box.
        boxes.Texts.clear();
        ConnectTo(server.c_str(), FreePort());
        ASSERT_EQ(boxes.Texts.size(), 1u);
        // The expected message comes from the same parser and message function, so this checks
        // that the dialog shows the parser's verdict, not the wording itself.
        EXPECT_EQ(boxes.Texts[0], HostTextProblemMessage(ParseHostText(server).Problem, server));
    }
    // Gives the dialog a few ticks in which a late line would still appear in the pane.
    WaitForTicks(3);
    EXPECT_EQ(PaneText(*Dialog), startup) << "nothing logged";
    EXPECT_FALSE(Dialog->Core().IsWorkerRunning());
    EXPECT_EQ(RecentOffered(Box()), std::vector<std::string>{}) << "a refused text is no server connected to";
}

TEST_F(ServerNamesTest, TheRecentServersAreTheLastTenConnectedToNewestFirst)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    // Texts of the loopback addresses: no name goes to a resolver, and nothing listens on
    // the port, so each connect ends by itself.
    const std::vector<std::string> servers = {"127.0.0.1", "::1",   "[::1]",  "0::1",   "[0::1]",          "::0:1",
                                              "[::0:1]",   "0:0::1", "[0:0::1]", "0:0:0::1", "0:0:0:0:0:0:0:1"};
    const uint16_t port = FreePort();
    for (size_t i = 0; i < servers.size(); ++i) {
        SCOPED_TRACE(servers[i]);
        ConnectTo(servers[i].c_str(), port);
        // The pane gathers the lines of all rounds, so round i waits for i + 1 of them. The next
        // connect must not start before this one has ended, or it would be refused as already in
        // use.
        ASSERT_TRUE(WaitForLogCount(*Dialog, "Connection abandoned.", i + 1)) << PaneText(*Dialog);
        // "::1" and "[::1]" name the same address but are listed separately: entries are told
        // apart by their text. Connects that failed are listed too.
        if (i == 2) {
            EXPECT_EQ(RecentOffered(Box()), (std::vector<std::string>{"[::1]", "::1", "127.0.0.1"}));
        }
    }
    // Ten at most: the first has gone.
    const std::vector<std::string> newest(servers.rbegin(), servers.rbegin() + 10);
    EXPECT_EQ(RecentOffered(Box()), newest);

    // Again: it moves to the top and is listed once.
    ConnectTo("[::0:1]", port);
    ASSERT_TRUE(WaitForLogCount(*Dialog, "Connection abandoned.", servers.size() + 1));
    // "[::0:1]" was fifth from the top; taking it out and putting it first keeps the list at ten,
    // with the others in their old order.
    std::vector<std::string> again = newest;
    std::erase(again, "[::0:1]");
    again.insert(again.begin(), "[::0:1]");
    EXPECT_EQ(RecentOffered(Box()), again);

    // A later window offers them too, and a pick sets the box.
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    EXPECT_EQ(RecentOffered(Box()), again);
    QMenu* menu = OpenRecentMenu(Box());
    ASSERT_NE(menu, nullptr);
    // Becomes null if the menu is deleted on closing, so the wait below never touches a dead
    // object.
    const QPointer<QMenu> open(menu);
    // value() gives null instead of failing when the menu has fewer than three actions. The third
    // is "0:0:0::1", which cannot be shown in four number fields, hence the text mode expected
    // below.
    QAction* pick = menu->actions().value(2);
    ASSERT_NE(pick, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(pick).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 5000));
    EXPECT_TRUE(Box().IsTextMode());
    EXPECT_EQ(Box().ServerText().toStdString(), again[2]);
    EXPECT_EQ(QApplication::focusWidget(), Box().Field(0));
}

TEST_F(ServerNamesTest, OnlyAConnectTheEngineTookIsRemembered)
{
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    uint16_t port = 0;
    const Fd listener = ListenOnLoopback(port);
    ASSERT_TRUE(listener);
    ConnectTo("127.0.0.1", port);
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));

    // The four fields connect as they always did.
    EXPECT_FALSE(Box().IsTextMode());
    // The first connection is still open, so the engine turns this one down and "localhost" must
    // not enter the history.
    ConnectTo("localhost", port);
    EXPECT_TRUE(WaitForLog(*Dialog, "Socket already in use!"));
    EXPECT_EQ(RecentOffered(Box()), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(ServerHistory::Recent(), QStringList{QStringLiteral("127.0.0.1")});
}

}  // namespace
