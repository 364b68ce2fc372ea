// TLS in the real dialog: the log menu's switches, and a connect to openssl s_server on
// 127.0.0.1 with certificates the suite makes, its handshake line, data both ways and
// the window's title.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "tests/support/TlsCertificates.h"

#include <string>
#include <vector>

using namespace TestPeers;

namespace {

using TlsWindowTest = TlsCertificates::WithCertificates<LoopbackDialogFixture>;

// "Use TLS" and "Accept Any Certificate" sit in the log's menu before its own items, off;
// the second means something only with the first, which Ctrl+T switches too.
TEST_F(TlsWindowTest, TheSwitchesAreInTheLogMenuOffAndCtrlTSwitchesTls)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    QMenu* menu = OpenLogMenu(*Dialog);
    ASSERT_NE(menu, nullptr);
    QAction* tls = MenuAction(*menu, "TlsAction");
    QAction* acceptAny = MenuAction(*menu, "AcceptAnyAction");
    ASSERT_NE(tls, nullptr);
    ASSERT_NE(acceptAny, nullptr);
    EXPECT_EQ(tls->text().toStdString(), "Use TLS");
    EXPECT_EQ(acceptAny->text().toStdString(), "Accept Any Certificate");
    EXPECT_TRUE(tls->isCheckable() && !tls->isChecked());
    EXPECT_TRUE(acceptAny->isCheckable() && !acceptAny->isChecked());
    EXPECT_FALSE(acceptAny->isEnabled());
    const QList<QAction*> actions = menu->actions();
    EXPECT_LT(actions.indexOf(acceptAny), actions.indexOf(MenuAction(*menu, "HexViewAction")));
    menu->close();

    QTest::keyClick(LogEditOf(*Dialog), Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(tls->isChecked());
    EXPECT_TRUE(acceptAny->isEnabled());
    EXPECT_TRUE(Dialog->Core().TlsChoice().Enabled == false) << "taken at the next Listen or Connect";
    QTest::keyClick(LogEditOf(*Dialog), Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(tls->isChecked());
}

// With TLS on, Connect speaks it to the server: the handshake's line, the title, the text
// sent and the text received; with it off again, the next connect is plain.
TEST_F(TlsWindowTest, ConnectWithTlsTalksToOpensslsServerAndSaysSoInTheTitle)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    TlsCertificates::SServer server;
    ASSERT_TRUE(server.Start(*Certificates, "self"));
    SetField(*Dialog, "PortEdit", QString::number(server.Port));
    ClickLogMenuItem(*Dialog, "TlsAction");
    ClickLogMenuItem(*Dialog, "AcceptAnyAction");
    Click(*Dialog, "ConnectButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT FD_WRITE")) << PaneText(*Dialog);
    const std::string pane = PaneText(*Dialog);
    EXPECT_NE(pane.find("on Port " + std::to_string(server.Port) + " with TLS.... (waiting for FD_CONNECT)\n"),
              std::string::npos)
        << pane;
    EXPECT_NE(pane.find("Server (127.0.0.1) --> TLS TLSv1.3 "), std::string::npos) << pane;
    EXPECT_NE(pane.find("; not verified (self-signed certificate), accepted\n"), std::string::npos) << pane;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialog->windowTitle().endsWith(QStringLiteral(" - Client (TLS)")); }))
        << Dialog->windowTitle().toStdString();

    ASSERT_TRUE(server.Process.Write("from the server"));
    EXPECT_TRUE(WaitForLog(*Dialog, "Received: 'from the server'")) << PaneText(*Dialog);
    SetField(*Dialog, "TextEdit", QStringLiteral("from the window"));
    Click(*Dialog, "SendButton");
    EXPECT_TRUE(WaitUntil([&] { return server.Received() == "from the window"; })) << server.Received();
    server.Process.CloseInput();
    ASSERT_TRUE(WaitForLog(*Dialog, "Connection abandoned.")) << PaneText(*Dialog);

    // Off again: a plain connect, as before.
    ClickLogMenuItem(*Dialog, "TlsAction");
    uint16_t port = 0;
    const Fd listener = ListenOnLoopback(port);
    SetField(*Dialog, "PortEdit", QString::number(port));
    LogEditOf(*Dialog)->clear();
    Click(*Dialog, "ConnectButton");
    const Fd peer = AcceptOne(listener);
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT FD_WRITE")) << PaneText(*Dialog);
    EXPECT_EQ(PaneText(*Dialog).find("TLS"), std::string::npos) << PaneText(*Dialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialog->windowTitle().endsWith(QStringLiteral(" - Client")); }))
        << Dialog->windowTitle().toStdString();
}

// A TLS server in the window: its certificate's line, each client's handshake before its
// accept, the hex view of the plaintext, and Send to all clients reaching each of them.
TEST_F(TlsWindowTest, ATlsServerShowsEachClientsPlaintextAndSendsToAll)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    ClickLogMenuItem(*Dialog, "TlsAction");
    ClickLogMenuItem(*Dialog, "HexViewAction");
    const uint16_t port = Listen();
    EXPECT_NE(PaneText(*Dialog).find("TLS certificate (self-signed, made now, kept in memory only): CN=localhost, "),
              std::string::npos)
        << PaneText(*Dialog);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialog->windowTitle().endsWith(QStringLiteral(" - Server (TLS)")); }))
        << Dialog->windowTitle().toStdString();

    ChildProcess clients[2];
    for (ChildProcess& client : clients)
        ASSERT_TRUE(TlsCertificates::StartPythonClient(client, port, "ab", 5, "orderly"));
    ASSERT_TRUE(WaitForLogCount(*Dialog, "00000000  61 62 ", 2)) << PaneText(*Dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 3; }, 10000));
    const std::vector<uint32_t> accepted = AcceptedSockets(*Dialog);
    ASSERT_EQ(accepted.size(), 2u) << PaneText(*Dialog);
    for (const uint32_t socket : accepted) {
        const std::string pane = PaneText(*Dialog);
        const size_t summary = pane.find(ClientText(socket) + " --> TLS TLSv1.3 ");
        EXPECT_NE(summary, std::string::npos) << pane;
        EXPECT_LT(summary, pane.find(ClientText(socket) + " --> FD_ACCEPT")) << pane;
    }

    RecipientListOf(*Dialog)->setCurrentIndex(0);  // All Clients
    SetField(*Dialog, "TextEdit", QStringLiteral("hello"));
    Click(*Dialog, "SendButton");
    for (ChildProcess& client : clients) {
        std::string printed;
        EXPECT_TRUE(WaitUntil([&] {
            printed += client.ReadOutput();
            return printed.find("68656c6c6f\norderly\n") != std::string::npos;
        })) << printed;
    }
    ASSERT_TRUE(WaitForLogCount(*Dialog, " --> FD_CLOSE", 2)) << PaneText(*Dialog);
    EXPECT_EQ(PaneText(*Dialog).find("TLS Error"), std::string::npos) << PaneText(*Dialog);
}

}  // namespace
