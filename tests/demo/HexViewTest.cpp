// The hex view in the real dialog: switched by the log pane's context menu or --hex, with
// real peers on loopback sending binary data, and what Send puts on the wire.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include <cstdio>
#include <string>

using namespace TestPeers;
using namespace std::string_literals;

namespace {

// Drives a dialog through its own widgets and compares the log pane's text, and the bytes a
// loopback peer receives, with literal dumps. Most tests follow one path: wait for the pane,
// choose a mode if needed, switch the view, listen, connect a client, then send from either side
// and wait for the expected log text. The view is switched before the traffic whose dump is
// checked. Expected texts run over adjoining log lines, so a dump has to stand directly behind the
// message it belongs to.
class HexViewTest : public LoopbackDialogFixture {
protected:
    void SwitchHexView(bool on)
    {
        // The menu item toggles, so a call asking for the present state would switch the view the
        // wrong way. A failed assertion here leaves only this helper; the calling test runs on.
        ASSERT_NE(Dialog->Core().IsHexViewOn(), on);
        ClickLogMenuItem(*Dialog, "HexViewAction");
        EXPECT_EQ(Dialog->Core().IsHexViewOn(), on);
    }
    // Sends text from the "Text" field to every client.
    void SendText(const QString& text)
    {
        SetField(*Dialog, "TextEdit", text);
        Click(*Dialog, "SendButton");
    }
};

// The pane's lines of one dump, each 16 'x' bytes at its offset.
std::string XLine(unsigned offset)
{
    // A line is 79 characters: 8 for the offset, 23 for each group of eight bytes, 18 for the text
    // between bars, 6 spaces and the newline. With the terminating null it fills the 80 bytes
    // exactly, so a longer format needs a larger buffer.
    char line[80];
    std::snprintf(line, sizeof line, "%08x  78 78 78 78 78 78 78 78  78 78 78 78 78 78 78 78  |xxxxxxxxxxxxxxxx|\n",
                  offset);
    return line;
}

}  // namespace

TEST_F(HexViewTest, TheContextMenuIsTheEditsOwnWithTheHexViewSaveAndLogToFileAfterASeparator)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    QMenu* menu = OpenLogMenu(*Dialog);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->actions();
    // The four entries at the end plus at least one of the edit's own. The indexing from the back
    // below depends on this check.
    ASSERT_GE(actions.size(), 5);
    EXPECT_TRUE(actions[actions.size() - 4]->isSeparator());
    EXPECT_EQ(actions[actions.size() - 3]->text().toStdString(), "Show Bytes as Hex");
    EXPECT_TRUE(actions[actions.size() - 3]->isCheckable());
    EXPECT_FALSE(actions[actions.size() - 3]->isChecked()) << "off by default";
    EXPECT_EQ(actions[actions.size() - 2]->text().toStdString(), "Save Log As...");
    EXPECT_EQ(actions.back()->text().toStdString(), "Log to File...");
    EXPECT_TRUE(actions.back()->isCheckable());
    EXPECT_FALSE(actions.back()->isChecked()) << "off by default";
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    bool selectAll = false;
    // Labels may carry a mnemonic ampersand and, after the name, a shortcut, hence the removal and
    // the prefix comparison.
    for (QAction* action : actions)
        selectAll = selectAll || action->text().remove(u'&').startsWith(QStringLiteral("Select All"));
    EXPECT_TRUE(selectAll) << "the edit's standard items come first";
    menu->close();
    EXPECT_FALSE(Dialog->Core().IsHexViewOn());
}

// In each mode the received block and the sent one are followed by every one of their
// bytes; the peer gets exactly what the Send dump shows.
TEST_F(HexViewTest, EveryModeDumpsTheBytesReceivedAndSent)
{
    // The inputs hold a null byte, so they need the s suffix to keep their full length. The quoted
    // text in the log ends at that null, while the dump goes on to the last byte. In Prefixed mode
    // the length is little-endian and counts its own four bytes: 14 00 00 00 is 20, for 4 + 16. In
    // Telnet mode the lone carriage return at offset 3 does not end the line.
    const struct {
        const char* Mode;
        std::string Input;
        std::string Received;  // the pane from the read on
        std::string Wire;      // what Send of "Hi\r\n" gives the peer
        std::string SentDump;
    } cases[] = {
        {"Normal", "Hello\0\r\xff\x80\x9f\nWorld\x01"s,
         "Received: 'Hello'\n"
         "00000000  48 65 6c 6c 6f 00 0d ff  80 9f 0a 57 6f 72 6c 64  |Hello......World|\n"
         "00000010  01                                                |.|\n",
         "Hi\r\n", "00000000  48 69 0d 0a                                       |Hi..|\n"},
        {"Prefixed", "\x14\0\0\0Hello\0\r\xff\x80\x9f\nWorld"s,
         "Received entire datablock (20 Bytes): 'Hello'\n"
         "00000000  14 00 00 00 48 65 6c 6c  6f 00 0d ff 80 9f 0a 57  |....Hello......W|\n"
         "00000010  6f 72 6c 64                                       |orld|\n",
         "\x08\0\0\0Hi\r\n"s, "00000000  08 00 00 00 48 69 0d 0a                           |....Hi..|\n"},
        {"Telnet", "ab\0\r\xff\x80\x9f\r\n"s,
         "Received entire line: 'ab'\n"
         "00000000  61 62 00 0d ff 80 9f 0d  0a                       |ab.......|\n"
         "0 Bytes in RecvMemory. Waiting for linefeed...\n",
         "Hi\r\n", "00000000  48 69 0d 0a                                       |Hi..|\n"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.Mode);
        // A new dialog for each case starts with the view off, which SwitchHexView(true) requires.
        NewDialog();
        ASSERT_TRUE(WaitForPane(*Dialog));
        // The s suffix makes this a comparison of strings, not of pointers. Normal is not chosen,
        // as the case expects a new dialog to be in that mode.
        if (each.Mode != "Normal"s)
            ChooseMode(*Dialog, QString::fromLatin1(each.Mode));
        SwitchHexView(true);
        const uint16_t port = Listen();
        const Client client = AddClient(port);
        // The byte count is that of the whole input, so the text matches only if the block arrives
        // in a single read.
        const std::string read = ClientText(client.Socket) + " --> FD_READ  " + std::to_string(each.Input.size()) +
                                 " Bytes received.\n";
        ASSERT_TRUE(SendAll(client.Peer.Get(), each.Input));
        ASSERT_TRUE(WaitForLog(*Dialog, read + each.Received)) << PaneText(*Dialog);

        // The field gets backslash escapes as typed characters; Send turns them into two bytes,
        // which makes 4 in all. The message shows the escapes again and counts 4 even in Prefixed
        // mode, where 8 bytes go out.
        SendText(QStringLiteral("Hi\\r\\n"));
        const std::string sending = "Sending 4 Bytes to " + ClientText(client.Socket) + ": 'Hi\\r\\n'\n";
        EXPECT_TRUE(WaitForLog(*Dialog, sending + each.SentDump)) << PaneText(*Dialog);
        EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), each.Wire.size()), each.Wire);
    }
}

// A block over the cap: its first 4096 bytes in exactly 256 lines, then the rest counted.
TEST_F(HexViewTest, ADumpStopsAt4096BytesAndCountsTheRest)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    ChooseMode(*Dialog, QStringLiteral("Prefixed"));
    SwitchHexView(true);
    const Client client = AddClient(Listen());
    // The prefix counts itself, so 9996 bytes follow it: 0x2710 is 10000.
    const std::string payload(10000 - 4, 'x');
    ASSERT_TRUE(SendAll(client.Peer.Get(), "\x10\x27\0\0"s + payload));
    // The first row differs from the others because it holds the prefix; 0x27 is a printable
    // apostrophe, 0x10 shows as a dot.
    std::string dump = "00000000  10 27 00 00 78 78 78 78  78 78 78 78 78 78 78 78  |.'..xxxxxxxxxxxx|\n";
    // Offsets 16 to 4080 give 255 rows, 256 with the first. 10000 - 4096 leaves the 5904 counted
    // below.
    for (unsigned offset = 16; offset < 4096; offset += 16)
        dump += XLine(offset);
    dump += "... 5904 more bytes not shown\n";
    const std::string expected = "Received entire datablock (10000 Bytes): '" + payload + "'\n" + dump;
    ASSERT_TRUE(WaitForLog(*Dialog, expected)) << PaneText(*Dialog).substr(0, 2000);
    const std::string pane = PaneText(*Dialog);
    // Relies on the wait above having found the text; the position would be meaningless otherwise.
    EXPECT_EQ(pane.substr(pane.find(expected) + expected.size()), "") << "nothing behind the count";
}

// With the view switched on and off again, the log and the pane are what they always were.
TEST_F(HexViewTest, SwitchedOffTheLogIsAsBefore)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    const QFont paneFont = LogEditOf(*Dialog)->font();
    SwitchHexView(true);
    // QFontInfo describes the font really in use, where QFont would only repeat what was
    // requested.
    EXPECT_TRUE(QFontInfo(LogEditOf(*Dialog)->font()).fixedPitch()) << "the dump's columns line up";
    SwitchHexView(false);
    EXPECT_EQ(LogEditOf(*Dialog)->font(), paneFont);
    const uint16_t port = Listen();
    const Client client = AddClient(port);
    ASSERT_TRUE(SendAll(client.Peer.Get(), "Hello\0\r\xff\x80\x9f\n"s));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'Hello'\n"));
    SendText(QStringLiteral("Hi\\n"));
    ASSERT_TRUE(WaitForLog(*Dialog, ": 'Hi\\n'\n"));
    EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), 3), "Hi\n");
    // Gives late output time to appear before the exact comparison below.
    WaitForTicks(2);
    const std::string pane = PaneText(*Dialog);
    const std::string peer = ClientText(client.Socket);
    // Compares everything from "Listening" to the end, so a stray dump or any additional line
    // fails the test.
    EXPECT_EQ(pane.substr(pane.find("Listening")),
              "Listening (127.0.0.1) on Port " + std::to_string(port) + ".... (waiting for FD_ACCEPT).\n"
              "Maximum idle time per client: 300 seconds\n" +
                  peer + " --> FD_ACCEPT \n" + peer + " --> FD_WRITE  0 Bytes sent\n" + peer +
                  " --> FD_READ  11 Bytes received.\nReceived: 'Hello'\nSending 3 Bytes to " + peer + ": 'Hi\\n'\n");
}

// --hex: the window switches the view on at start, check mark included.
TEST_F(HexViewTest, TheStartRequestSwitchesTheViewOn)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    StartRequest request;
    request.HexView = true;
    Dialog->ApplyStartRequest(request);
    EXPECT_TRUE(Dialog->Core().IsHexViewOn());
    QMenu* menu = OpenLogMenu(*Dialog);
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(MenuAction(*menu, "HexViewAction"), nullptr);
    EXPECT_TRUE(MenuAction(*menu, "HexViewAction")->isChecked());
    menu->close();
    const Client client = AddClient(Listen());
    ASSERT_TRUE(SendAll(client.Peer.Get(), "ok"));
    // A short row is padded, so its text column starts where that of a full row does.
    EXPECT_TRUE(WaitForLog(*Dialog, "Received: 'ok'\n00000000  6f 6b                                             |ok|\n"))
        << PaneText(*Dialog);
    // The menu item must also switch off a view that the start request switched on.
    SwitchHexView(false);
}
