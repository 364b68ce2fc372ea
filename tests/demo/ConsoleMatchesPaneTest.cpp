// The same traffic through the window and through the program without a window: the log
// on standard output is the pane's text, line for line.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <string>

using namespace TestPeers;

namespace {

// The log from the Listen line on, with what differs between two runs made alike: the
// port and the handle numbers of the clients.
std::string Comparable(const std::string& log)
{
    QString from = QString::fromStdString(log.substr(std::min(log.find("Listening ("), log.size())));
    from.replace(QRegularExpression(QStringLiteral("on Port [0-9]+")), QStringLiteral("on Port #"));
    from.replace(QRegularExpression(QStringLiteral("Client [0-9A-F]+ \\(")), QStringLiteral("Client # ("));
    return from.toStdString();
}

}  // namespace

class ConsoleMatchesPaneTest : public LoopbackDialogFixture {};

TEST_F(ConsoleMatchesPaneTest, OneScriptedExchangeLogsTheSameText)
{
    ChooseMode(*Dialog, "Prefixed");
    const uint16_t panePort = Listen();
    ConsoleProgram console;
    uint16_t consolePort = 0;
    ASSERT_TRUE(console.Listen("prefixed", consolePort)) << console.Output() << console.Errors();

    Client paneClient = AddClient(panePort);
    Fd consolePeer = ConnectToLoopback(consolePort);
    const uint32_t consoleSocket = console.AcceptedClient(0);
    ASSERT_TRUE(console.WaitForOutput(ClientText(consoleSocket) + " --> FD_WRITE  0 Bytes sent\n"));

    // Each step waits for its last line in both logs before the next one.
    const std::string block = std::string("\x0b\0\0\0", 4) + "hello\r\n";
    const struct Step {
        std::string Peer;  // what the peer sends
        std::string Text;  // or what is sent to it
        std::string Last;
    } steps[] = {
        {block + block.substr(0, 6), "", "Waiting for more data..."},
        {block.substr(6) + std::string("\x05\0\0\0\xff", 5), "", "Received entire datablock (5 Bytes): '"},
        {"", "reply\\n", "Sending 6 Bytes to "},
        {std::string("\x02\0\0\0", 4), "", "Invalid Blocksize= 2 Byte (less than 4). 4 Bytes in RecvMemory discarded."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Last);
        const size_t before = Count(PaneText(*Dialog), step.Last);
        if (!step.Peer.empty()) {
            ASSERT_TRUE(SendAll(paneClient.Peer.Get(), step.Peer));
            ASSERT_TRUE(SendAll(consolePeer.Get(), step.Peer));
        } else {
            SetField(*Dialog, "TextEdit", QString::fromStdString(step.Text));
            Click(*Dialog, "SendButton");
            ASSERT_TRUE(console.Type(step.Text + "\n"));
        }
        EXPECT_TRUE(WaitForLogCount(*Dialog, step.Last, before + 1)) << PaneText(*Dialog);
        EXPECT_TRUE(console.WaitForOutput(step.Last, before + 1)) << console.Output();
    }
    paneClient.Peer.Reset();
    consolePeer.Reset();
    EXPECT_TRUE(WaitForLog(*Dialog, " --> FD_CLOSE \n"));
    EXPECT_TRUE(console.WaitForOutput(" --> FD_CLOSE \n"));

    // The pane shows a byte that is not UTF-8 as U+FFFD; standard output passes it on.
    const std::string pane = Comparable(PaneText(*Dialog));
    EXPECT_EQ(Comparable(QString::fromUtf8(console.Output()).toStdString()), pane);
    EXPECT_NE(console.Output().find("(5 Bytes): '\xff'\n"), std::string::npos) << "unchanged into a pipe";
    EXPECT_NE(pane.find("Received entire datablock (11 Bytes): 'hello\n'"), std::string::npos) << pane;
}
