// The Hex switch, the text history and Repeat in the real dialog, with real peers.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "core/SendRepeat.h"
#include "window/TextHistory.h"

#include <QCheckBox>

#include <chrono>
#include <string>
#include <vector>

using namespace TestPeers;
using namespace std::string_literals;

namespace {

// Drives the text field, the hex switch and the repeat controls with simulated clicks and keys,
// and compares what follows in the log pane, at a loopback peer and in the text history. A test
// that needs a peer listens first, adds a client on that port and fills the fields before it
// clicks. A repeat sends from the window's event loop, so its bytes are read through a helper that
// keeps that loop turning. Bytes expected not to come are looked for with a short timed read.
class SendAgainTest : public LoopbackDialogFixture {
protected:
    // Looked up in the current Dialog at each call, so it still finds the right field after
    // NewDialog has replaced the window.
    QLineEdit* TextField() { return Child<QLineEdit>(*Dialog, "TextEdit"); }
    QCheckBox* HexSwitch() { return Child<QCheckBox>(*Dialog, "HexSwitch"); }
    QPushButton* RepeatButton() { return Child<QPushButton>(*Dialog, "RepeatButton"); }
    // Both values go in as text, so a test can also enter what the dialog must refuse. An empty
    // count means until stopped, while an empty period is an error.
    void SetRepeat(const char* count, const char* every)
    {
        SetField(*Dialog, "RepeatCountEdit", QString::fromLatin1(count));
        SetField(*Dialog, "RepeatEveryEdit", QString::fromLatin1(every));
    }
    // Reads from peer while the window's loop runs (a repeat sends from it): length bytes,
    // or what came within the time.
    std::string ReceiveServing(const Fd& peer, size_t length)
    {
        std::string data;
        (void)QTest::qWaitFor([&] {
            // The predicate must not block, or the window could not send between two polls. Each
            // poll drains what has arrived and asks for no more than is still missing, so surplus
            // bytes stay in the socket for a later read to find.
            char buffer[65536];
            ssize_t got = 0;
            while (data.size() < length &&
                   (got = recv(peer.Get(), buffer, std::min(sizeof buffer, length - data.size()), MSG_DONTWAIT)) > 0)
                data.append(buffer, size_t(got));
            // With nothing to read yet, recv gives -1 and the wait goes on. A 0 means the other
            // side has closed, which ends the wait early with the data so far.
            return data.size() >= length || got == 0;
        }, 30000);
        return data;
    }
    void PressUp() { QTest::keyClick(TextField(), Qt::Key_Up); }
    void PressDown() { QTest::keyClick(TextField(), Qt::Key_Down); }
    std::string Shown() { return TextField()->text().toStdString(); }
};

TEST_F(SendAgainTest, TheHexSwitchSendsTheBytesTheDigitsSpellAndABadTextNothing)
{
    ASSERT_NE(HexSwitch(), nullptr);
    const uint16_t port = Listen();
    const Client client = AddClient(port);
    const std::string to = ClientText(client.Socket);
    struct Case {
        const char* Text;
        bool Hex;
        // A std::string built with the s suffix where the bytes contain a zero: 00 FF 5c 25 73
        // must count as five bytes, not end at the first.
        std::string Wire;  // what reaches the peer, before the closing "." the test sends
        // The columns in the error lines count from 1 and include blanks: in "48 6" the lone 6
        // stands at column 4.
        std::string Line;
    } const cases[] = {
        {"48 65 6c 6c 6f", true, "Hello", "Sending 5 Bytes to " + to + ": 'Hello'\n"},
        {"48656C6C6F0d0A", true, "Hello\r\n", "Sending 7 Bytes to " + to + ": 'Hello\\r\\n'\n"},
        {"00 FF 5c 25 73", true, "\x00\xff\\%s"s, "Sending 5 Bytes to " + to + ": '\\x00\\xFF\\\\%s'\n"},
        {"48 6", true, "", "Error: Hex text: the digit '6' at column 4 has no partner; nothing was sent.\n"},
        {"48 6g", true, "", "Error: Hex text: 'g' at column 5 is no hex digit; nothing was sent.\n"},
        {"  ", true, "", "Error: You must enter a text!\n"},
        // Off, the text goes as it always has: only \n and \r replaced.
        {"48 65\\n", false, "48 65\n", "Sending 6 Bytes to " + to + ": '48 65\\n'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // A check box reacts to clicks on its indicator and label, not on the empty space beside
        // them, hence a point 4 pixels from the left edge instead of the centre.
        if (HexSwitch()->isChecked() != c.Hex)
            QTest::mouseClick(HexSwitch(), Qt::LeftButton, Qt::NoModifier, QPoint(4, HexSwitch()->height() / 2));
        ASSERT_EQ(HexSwitch()->isChecked(), c.Hex);
        SetField(*Dialog, "TextEdit", QString::fromLatin1(c.Text));
        Click(*Dialog, "SendButton");
        EXPECT_TRUE(WaitForLog(*Dialog, c.Line)) << PaneText(*Dialog);
        // A text "." after it: the peer gets exactly the bytes, then the dot.
        if (!HexSwitch()->isChecked())
            QTest::mouseClick(HexSwitch(), Qt::LeftButton, Qt::NoModifier, QPoint(4, HexSwitch()->height() / 2));
        // 2e is the dot in hex, which is why the switch has to be on here even after the case that
        // turned it off.
        SetField(*Dialog, "TextEdit", QStringLiteral("2e"));
        Click(*Dialog, "SendButton");
        // For "48 65 6c 6c 6f" this reads 5 + 1 bytes, "Hello.". For a refused text it reads one
        // byte, which must be the dot: anything sent by mistake would come before it.
        EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), c.Wire.size() + 1), c.Wire + ".");
    }
}

TEST_F(SendAgainTest, SendHexOnTheCommandLineSwitchesHexOn)
{
    EXPECT_FALSE(HexSwitch()->isChecked()) << "off at start";
    StartRequest request;
    request.SendHex = true;
    Dialog->ApplyStartRequest(request);
    EXPECT_TRUE(HexSwitch()->isChecked());
}

TEST_F(SendAgainTest, TheSwitchAndRepeatHaveAltKeysAndStayOutOfTheTabChain)
{
    Dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
    const char* const added[] = {"HexSwitch", "RepeatButton", "RepeatCountEdit", "RepeatEveryEdit"};
    for (const char* name : added)
        EXPECT_EQ(Child<QWidget>(*Dialog, name)->focusPolicy(), Qt::ClickFocus) << name;
    // Two rounds of Tab from "Port" never land on one of them.
    Child<QWidget>(*Dialog, "PortEdit")->setFocus(Qt::TabFocusReason);
    // Each Tab goes to the widget that has the focus at that moment, so the loop follows the chain
    // as a user would.
    for (int i = 0; i < 24; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QWidget* control = ControlOf(QApplication::focusWidget(), Dialog.get());
        ASSERT_NE(control, nullptr);
        for (const char* name : added)
            EXPECT_NE(control->objectName().toStdString(), name);
    }
    TextField()->setFocus();
    // A button's Alt key clicks it the way a user sees it pressed, a moment later.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return HexSwitch()->isChecked(); }, 10000));
    // The box must be up again before the next Alt+X, so that the second key is a click of its own
    // and not part of the first.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !HexSwitch()->isDown(); }, 10000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !HexSwitch()->isChecked(); }, 10000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M, Qt::AltModifier);
    // Alt+M and Alt+V only move the focus, which is done when keyClick returns, so no wait is
    // needed here.
    EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(*Dialog, "RepeatCountEdit"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), Child<QWidget>(*Dialog, "RepeatEveryEdit"));
    // Alt+P is Repeat: nobody is connected, which the log says, and nothing starts.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    // The click comes after the key, so the log line is awaited first. Checked at once, IsRunning
    // would be false simply because the click had not happened yet.
    EXPECT_TRUE(WaitForLog(*Dialog, "Not connected!\n"));
    EXPECT_FALSE(Dialog->Core().Repeat().IsRunning());
}

TEST_F(SendAgainTest, UpAndDownWalkTheTextsSentAndTheHistoryOutlivesTheDialog)
{
    for (const char* text : {"one", "two", "three", "two"}) {
        SetField(*Dialog, "TextEdit", QString::fromLatin1(text));
        Click(*Dialog, "SendButton");  // nobody connected: sent all the same as far as the history goes
    }
    EXPECT_EQ(TextHistory::Recent(), (QStringList{"two", "three", "one"})) << "a text sent again moves to the front";
    // The field still shows "two": Up goes on to the one before it.
    PressUp();
    EXPECT_EQ(Shown(), "three");
    PressUp();
    EXPECT_EQ(Shown(), "one");
    PressUp();
    EXPECT_EQ(Shown(), "one") << "the oldest stays";
    PressDown();
    EXPECT_EQ(Shown(), "three");
    PressDown();
    EXPECT_EQ(Shown(), "two");

    // Typing ends the walk; Down past the newest brings the typed text back.
    TextField()->clear();
    QTest::keyClicks(TextField(), QStringLiteral("draft"));
    // The draft was never sent and is not in the history, so the first Up gives the newest text
    // sent, not the one before it.
    PressUp();
    EXPECT_EQ(Shown(), "two");
    PressDown();
    EXPECT_EQ(Shown(), "draft");
    PressDown();
    EXPECT_EQ(Shown(), "draft");

    // The last 50 are kept, newest first.
    for (int i = 0; i < 60; ++i) {
        SetField(*Dialog, "TextEdit", QStringLiteral("text %1").arg(i));
        Click(*Dialog, "SendButton");
    }
    const QStringList kept = TextHistory::Recent();
    // Of the texts 0 to 59 the last 50 are 10 to 59, and the earlier "one", "two" and "three" have
    // dropped out too. The size is asserted first because front and back need a list that is not
    // empty.
    ASSERT_EQ(kept.size(), TextHistory::Limit);
    EXPECT_EQ(kept.front(), QStringLiteral("text 59"));
    EXPECT_EQ(kept.back(), QStringLiteral("text 10"));

    // A new window offers them: its field shows its own text, Up the newest sent.
    NewDialog();
    EXPECT_EQ(Shown(), "Hello World");
    PressUp();
    EXPECT_EQ(Shown(), "text 59");
    PressUp();
    EXPECT_EQ(Shown(), "text 58");
    // Two steps up led to "text 58", so the first Down gives "text 59" and the second leaves the
    // history for the field's own text.
    PressDown();
    PressDown();
    EXPECT_EQ(Shown(), "Hello World");
}

TEST_F(SendAgainTest, RepeatSendsNTimesThenGivesItsTotal)
{
    const uint16_t port = Listen();
    const Client client = AddClient(port);
    SetField(*Dialog, "TextEdit", QStringLiteral("ping"));
    // Four sends with a period of 2 ms; at 4 bytes each they make the 16 bytes read below.
    SetRepeat("4", "2");
    Click(*Dialog, "RepeatButton");
    EXPECT_EQ(ReceiveServing(client.Peer, 16), "pingpingpingping");
    EXPECT_TRUE(WaitForLog(*Dialog, "Repeat done: 4 sends, 16 Bytes.\n")) << PaneText(*Dialog);
    EXPECT_EQ(Count(PaneText(*Dialog), "Sending 4 Bytes to " + ClientText(client.Socket) + ": 'ping'\n"), 4u);
    // The label is back from "Sto&p". The ampersand marks the p in both, so Alt+P belongs to the
    // button in either state.
    EXPECT_EQ(RepeatButton()->text().toStdString(), "Re&peat");
    EXPECT_TRUE(TextHistory::Recent().contains(QStringLiteral("ping")));
    EXPECT_TRUE(ReceiveUpTo(client.Peer.Get(), 1, std::chrono::milliseconds(200)).empty()) << "no fifth";
}

// Until stopped, and each way it stops: the button, Close Socket, the client's close, a
// mode change.
TEST_F(SendAgainTest, RepeatGoesOnUntilStoppedAndEachStopGivesItsTotal)
{
    struct Case {
        const char* Reason;
        // The client is passed by a reference that is not const because one of the stops closes
        // its peer descriptor.
        std::function<void(DemoDialog&, Client&)> Stop;
    } const cases[] = {
        {"Stop", [](DemoDialog& dialog, Client&) { Click(dialog, "RepeatButton"); }},
        {"Close Socket", [](DemoDialog& dialog, Client&) { Click(dialog, "CloseButton"); }},
        {"the connection has gone", [](DemoDialog&, Client& client) { client.Peer.Reset(); }},
        {"mode change", [](DemoDialog& dialog, Client&) { ChooseMode(dialog, QStringLiteral("Prefixed")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Reason);
        // A fresh window for each case gives an empty history of log lines, so the total found and
        // the count of "Repeat " below belong to this run alone.
        NewDialog();
        const uint16_t port = Listen();
        Client client = AddClient(port);
        SetField(*Dialog, "TextEdit", QStringLiteral("tick"));
        SetRepeat("", "3");
        Click(*Dialog, "RepeatButton");
        EXPECT_EQ(RepeatButton()->text().toStdString(), "Sto&p");
        // Three whole texts have arrived before the stop, which is what lets the test demand at
        // least 3 sends in the total.
        EXPECT_EQ(ReceiveServing(client.Peer, 12), "ticktickticktick"s.substr(0, 12));
        c.Stop(*Dialog, client);
        const std::string total = "Repeat stopped ("s + c.Reason + "): ";
        // The mode change empties the pane: the line comes after it.
        EXPECT_TRUE(WaitForLog(*Dialog, total)) << PaneText(*Dialog);
        EXPECT_FALSE(Dialog->Core().Repeat().IsRunning());
        EXPECT_EQ(RepeatButton()->text().toStdString(), "Re&peat");
        const std::string pane = PaneText(*Dialog);
        // How many sends fit in before the stop depends on timing, so the number is read back from
        // the log. stoll stops at the blank after the digits: "5 sends, 20 Bytes." gives 5, and
        // the byte count must then be 4 * 5.
        const long long sends = std::stoll(pane.substr(pane.find(total) + total.size()));
        EXPECT_GE(sends, 3);
        EXPECT_NE(pane.find(total + std::to_string(sends) + " sends, " + std::to_string(4 * sends) + " Bytes.\n"),
                  std::string::npos);
        // One line in all: a stop that also closes the connection must not report the end a second
        // time.
        EXPECT_EQ(Count(pane, "Repeat "), 1u);
    }
}

TEST_F(SendAgainTest, BadRepeatValuesAreRefusedAndNothingStarts)
{
    const uint16_t port = Listen();
    const Client client = AddClient(port);
    const std::string countLine = "Error: Repeat: the count must be a whole number from 1 to 1000000; nothing was started.\n";
    const std::string periodLine =
        "Error: Repeat: the period must be a whole number of ms from 1 to 86400000; nothing was started.\n";
    struct Case {
        const char* Count;
        const char* Every;
        // A reference to one of the two strings above, which outlive the table. The pair of an
        // empty count and period 0 expects the period's line, since an empty count is valid.
        const std::string& Line;
    } const cases[] = {
        {"0", "10", countLine}, {"1000000000", "10", countLine}, {"1000001", "10", countLine},
        {"5", "0", periodLine}, {"5", "", periodLine},           {"", "0", periodLine},
        {"3", "86400001", periodLine},
    };
    // The same refusal comes several times and the pane is not cleared, so each case waits for one
    // more line than the last. Otherwise an earlier refusal would satisfy the wait.
    size_t refusals = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Count) + " every " + c.Every);
        SetRepeat(c.Count, c.Every);
        Click(*Dialog, "RepeatButton");
        EXPECT_FALSE(Dialog->Core().Repeat().IsRunning());
        EXPECT_EQ(RepeatButton()->text().toStdString(), "Re&peat");
        ++refusals;
        EXPECT_TRUE(WaitForLogCount(*Dialog, "; nothing was started.\n", refusals));
        EXPECT_NE(PaneText(*Dialog).rfind(c.Line), std::string::npos);
    }
    EXPECT_EQ(Count(PaneText(*Dialog), "Sending "), 0u);
    EXPECT_TRUE(ReceiveUpTo(client.Peer.Get(), 1, std::chrono::milliseconds(200)).empty());
}

}  // namespace
