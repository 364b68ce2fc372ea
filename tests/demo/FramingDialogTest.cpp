// "Framing…": the custom row of the mode list, the framing dialog's controls and text, its
// memory, and the framing it sets, with real peers.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include "window/FramingDialog.h"
#include "window/ProgramSettings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace TestPeers;

namespace {

// A fixture that works the framing dialog through real mouse and key events, so signals, focus and
// button states take the path they take for a user. A test opens the dialog from the window's mode
// list, types a framing or moves the controls, and ends with OK or Cancel. It then compares three
// views of the result: the dialog's own text, the row the mode list shows, and the framing held by
// the window's core. Expected framings and messages come from ParseFraming, so the tests follow
// the parser instead of repeating its wording.
class FramingDialogTest : public LoopbackDialogFixture {
protected:
    // Picks the mode list's last row, as a user does, and waits for the framing dialog.
    FramingDialog* OpenFraming()
    {
        QComboBox* list = ModeListOf(*Dialog);
        // The popup has to be open before the rows are counted or located: closed, the list holds
        // three modes, and the fourth row is there once it opens.
        list->showPopup();
        QAbstractItemView* view = list->view();
        EXPECT_TRUE(QTest::qWaitFor([view] { return view->isVisible(); }, 10000));
        EXPECT_EQ(list->count(), 4) << "the custom row is in the open list";
        const QRect item = view->visualRect(list->model()->index(CustomModeRow::Row, 0));
        // visualRect answers in viewport coordinates, so the click goes to the viewport and not to
        // the view around it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        FramingDialog* shown = nullptr;
        const bool opened = QTest::qWaitFor(
            [&] {
                // Polled, since the dialog may appear only after the click has been processed.
                // Hidden dialogs are skipped, so one closed earlier that is still a child of the
                // window is not taken for the new one. On a timeout the result stays null, which
                // is why callers assert on it before use.
                for (FramingDialog* framing : Dialog->findChildren<FramingDialog*>()) {
                    if (framing->isVisible())
                        shown = framing;
                }
                return shown != nullptr;
            },
            10000);
        EXPECT_TRUE(opened) << "no framing dialog";
        return shown;
    }
    static QLineEdit* TextOf(FramingDialog& framing) { return Find<QLineEdit>(framing, "FramingTextEdit"); }
    static QPushButton* OkOf(FramingDialog& framing)
    {
        return Find<QDialogButtonBox>(framing, "")->button(QDialogButtonBox::Ok);
    }
    static void TypeText(FramingDialog& framing, const std::string& text)
    {
        QLineEdit* edit = TextOf(framing);
        edit->setFocus();
        edit->selectAll();
        // Deleting first matters for an empty text: keyClicks then sends nothing, and the field
        // must still end up empty.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }
    static void Press(FramingDialog& framing, QDialogButtonBox::StandardButton which)
    {
        // Closing may delete the dialog, so it is watched through a QPointer, which turns null by
        // itself; isNull has to be tested before isVisible. After this call the caller's reference
        // may dangle, and the next dialog has to come from OpenFraming.
        QPointer<FramingDialog> open(&framing);
        QTest::mouseClick(Find<QDialogButtonBox>(framing, "")->button(which), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 10000));
    }
    template <typename T>
    static T* Find(FramingDialog& framing, const char* name)
    {
        // An empty name looks the child up by its type alone, which is how the button box is
        // found.
        T* child = *name != '\0' ? framing.findChild<T*>(QString::fromLatin1(name)) : framing.findChild<T*>();
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    static void Toggle(FramingDialog& framing, const char* name)
    {
        QCheckBox* box = Find<QCheckBox>(framing, name);
        box->setFocus();
        // Space flips the box whatever its state, so a second call undoes the first; the last step
        // of the controls test relies on that.
        QTest::keyClick(box, Qt::Key_Space);
    }
    static void SetSpin(FramingDialog& framing, const char* name, int value)
    {
        QSpinBox* box = Find<QSpinBox>(framing, name);
        box->setFocus();
        // With the old value selected the first digit replaces it: 16 typed over 1 gives 16, not
        // 116 or 161.
        box->selectAll();
        QTest::keyClicks(box, QString::number(value));
    }
};

// Each control changes the --frame text as it should; a text that is no framing shows why
// and disables OK; OK sets the framing: what was open closes, the pane empties, the mode list
// shows the framing, and a peer's frames are cut and Send frames by it.
TEST_F(FramingDialogTest, ControlsBuildTheFramingThatOkSets)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    EXPECT_EQ(ModeListOf(*Dialog)->count(), 3) << "an unopened list holds the modes alone";
    // Something has to be open before OK, or there would be nothing for the new framing to end.
    Listen();
    FramingDialog* framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    EXPECT_EQ(ModeListOf(*Dialog)->itemText(CustomModeRow::Row).toStdString(), "Custom\u2026");
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "len:2:be") << "offered when nothing is kept";

    const auto pick = [framing](const char* list, const char* item) {
        QComboBox* combo = Find<QComboBox>(*framing, list);
        PickListItem(*combo, combo->findText(QString::fromLatin1(item)));
    };
    struct Step {
        const char* What;
        std::function<void()> Do;
        std::string Text;  // the --frame text the controls make
        bool Valid;
    };
    // The steps build on each other and cannot be reordered: each starts from the controls the one
    // before left. "order", for example, gives len:8:le only because "size" has set 8. Parts at
    // their default are left out of the text: a header of 0, a maximum of MaxMessageBytes, and a
    // length that counts itself. The last step therefore returns to plain len:2:be, the framing OK
    // then sets.
    const Step steps[] = {
        {"fixed", [&] { pick("KindList", "Fixed records"); }, "fixed:1", true},
        {"record", [&] { SetSpin(*framing, "RecordBox", 16); }, "fixed:16", true},
        {"whole", [&] { pick("KindList", "Whole (whatever arrived)"); }, "none", true},
        {"delimiter", [&] { pick("KindList", "Delimiter"); }, "delim:", false},
        {"escapes",
         [&] {
             // These are four typed characters, backslash r backslash n, not two control bytes;
             // the hex step then shows the same delimiter as 0d 0a.
             Find<QLineEdit>(*framing, "DelimiterEdit")->setFocus();
             QTest::keyClicks(Find<QLineEdit>(*framing, "DelimiterEdit"), QStringLiteral("\\r\\n"));
         },
         "delim:\\r\\n", true},
        {"hex", [&] { Toggle(*framing, "DelimiterHexBox"); },
         "delim:hex:0d 0a", true},
        {"length", [&] { pick("KindList", "Length field"); }, "len:2:be", true},
        {"size", [&] { pick("FieldSizeList", "8"); }, "len:8:be", true},
        {"order", [&] { pick("OrderList", "Little-endian"); }, "len:8:le", true},
        {"exclusive", [&] { Toggle(*framing, "CountsItselfBox"); },
         "len:8:le:exclusive", true},
        {"header", [&] { SetSpin(*framing, "HeaderBox", 3); }, "len:8:le:exclusive:header=3", true},
        {"max", [&] { SetSpin(*framing, "MaxBox", 10); }, "len:8:le:exclusive:header=3:max=10", false},
        {"max back", [&] { SetSpin(*framing, "MaxBox", int(MaxMessageBytes)); }, "len:8:le:exclusive:header=3", true},
        {"back",
         [&] {
             pick("FieldSizeList", "2");
             pick("OrderList", "Big-endian");
             Toggle(*framing, "CountsItselfBox");
             SetSpin(*framing, "HeaderBox", 0);
         },
         "len:2:be", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.What);
        step.Do();
        EXPECT_EQ(TextOf(*framing)->text().toStdString(), step.Text);
        EXPECT_EQ(OkOf(*framing)->isEnabled(), step.Valid);
        // The expected message is asked of the parser itself, so the label must show its words
        // unchanged, and nothing for a valid text.
        EXPECT_EQ(Find<QLabel>(*framing, "ProblemLabel")->text().toStdString(), ParseFraming(step.Text).Problem);
    }
    EXPECT_EQ(int(Dialog->Core().Mode()), 0) << "nothing is set before OK";

    // Printed just before OK, with no wait between, so that the line is still on its way to the
    // pane. The pane must be empty right after OK, and the line must still turn up later: emptying
    // drops what is shown, not what is pending.
    Dialog->Print("still pending");
    Press(*framing, QDialogButtonBox::Ok);
    EXPECT_TRUE(PaneText(*Dialog).empty()) << "OK empties the pane as a pick in the list does";
    EXPECT_EQ(Dialog->Core().Mode(), DemoMode::Custom);
    EXPECT_EQ(Dialog->Core().CurrentFraming(), ParseFraming("len:2:be").Value);
    EXPECT_EQ(ModeListOf(*Dialog)->currentIndex(), CustomModeRow::Row);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "len:2:be");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening.")) << "the framing ends what was open";
    EXPECT_TRUE(WaitForLog(*Dialog, "still pending"));

    // OK ended the first server, so a new one is needed to try the framing with a peer.
    const uint16_t port = Listen();
    Client client = Accept(ConnectToLoopback(port));
    // Two frames in one send, to be cut apart by their lengths. The length counts its own two
    // bytes: 7 is 2 + 5 for hello, 5 is 2 + 3 for abc, 12 in all. The size is passed because the
    // text holds zero bytes, and the literal is split because abc would otherwise be read as more
    // digits of \x05.
    ASSERT_TRUE(SendAll(client.Peer.Get(), std::string("\x00\x07hello\x00\x05" "abc", 12)));
    EXPECT_TRUE(WaitForLog(*Dialog, "Received entire message (5 Bytes): 'hello'")) << PaneText(*Dialog);
    EXPECT_TRUE(WaitForLog(*Dialog, "Received entire message (3 Bytes): 'abc'")) << PaneText(*Dialog);
    SetField(*Dialog, "TextEdit", QStringLiteral("pong"));
    Click(*Dialog, "SendButton");
    // The sent frame is built by the same rule: 2 length bytes and 4 of text make 6.
    EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), 6), std::string("\x00\x06pong", 6));
}

// Cancel changes nothing: the mode, the row shown, the pane and what is open stay.
TEST_F(FramingDialogTest, CancelKeepsTheMode)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    ChooseMode(*Dialog, QStringLiteral("Prefixed"));
    Listen();
    struct Case {
        const char* Typed;
        DemoMode Mode;
        std::string Row;
    };
    // Both texts are valid, so it is Cancel and not a disabled OK that keeps the mode. One would
    // set a custom framing, the other the Normal preset.
    for (const Case& c : {Case{"fixed:4", DemoMode::Prefixed, "Prefixed"}, Case{"none", DemoMode::Prefixed, "Prefixed"}}) {
        SCOPED_TRACE(c.Typed);
        FramingDialog* framing = OpenFraming();
        ASSERT_NE(framing, nullptr);
        TypeText(*framing, c.Typed);
        EXPECT_TRUE(OkOf(*framing)->isEnabled());
        Press(*framing, QDialogButtonBox::Cancel);
        EXPECT_EQ(Dialog->Core().Mode(), c.Mode);
        EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), c.Row);
        EXPECT_EQ(ModeListOf(*Dialog)->itemText(CustomModeRow::Row).toStdString(), "Custom\u2026");
    }
    // The next checks include the absence of a line, which proves little until late output has had
    // time to arrive.
    WaitForTicks(2);
    EXPECT_NE(PaneText(*Dialog).find("Maximum idle time per client"), std::string::npos) << "the pane is kept";
    EXPECT_EQ(PaneText(*Dialog).find("Stop Listening."), std::string::npos) << "the server goes on";

    // With a framing of the user's own in force, Cancel keeps that one and its row.
    FramingDialog* framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    TypeText(*framing, "delim:\\r\\n:max=100");
    Press(*framing, QDialogButtonBox::Ok);
    ASSERT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "delim:\\r\\n:max=100");
    framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "delim:\\r\\n:max=100") << "the framing in force is offered";
    TypeText(*framing, "fixed:8");
    Press(*framing, QDialogButtonBox::Cancel);
    EXPECT_EQ(Dialog->Core().CurrentFraming(), ParseFraming("delim:\\r\\n:max=100").Value);
    EXPECT_EQ(ModeListOf(*Dialog)->currentIndex(), CustomModeRow::Row);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "delim:\\r\\n:max=100");

    // A pick of a mode after it shows "Custom…" again.
    ChooseMode(*Dialog, QStringLiteral("Normal"));
    EXPECT_EQ(Dialog->Core().Mode(), DemoMode::Normal);
    EXPECT_EQ(ModeListOf(*Dialog)->itemText(CustomModeRow::Row).toStdString(), "Custom\u2026");
}

// A typed text is read by the core's parser: one that is no framing shows its message and
// disables OK; one that is moves the controls to it.
TEST_F(FramingDialogTest, TypedTextIsParsedAndAMalformedOneDisablesOk)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    FramingDialog* framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    for (const char* typed : {"len:3:be", "len:2:be:header=65", "delim:", "delim:hex:0g", "fixed:0", "bogus", ""}) {
        SCOPED_TRACE(typed);
        TypeText(*framing, typed);
        const std::string problem = ParseFraming(typed).Problem;
        // Guards the table: should the parser come to accept one of these texts, the case fails
        // here instead of comparing two empty messages.
        ASSERT_FALSE(problem.empty());
        EXPECT_EQ(Find<QLabel>(*framing, "ProblemLabel")->text().toStdString(), problem);
        EXPECT_FALSE(OkOf(*framing)->isEnabled());
        // Return in a dialog's text field normally presses the default button, a way to OK that a
        // mouse test would not cover.
        QTest::keyClick(TextOf(*framing), Qt::Key_Return);
        EXPECT_TRUE(framing->isVisible()) << "Enter does not set a malformed framing";
    }
    EXPECT_EQ(int(Dialog->Core().Mode()), 0);

    TypeText(*framing, "delim:hex:00:max=50");
    EXPECT_TRUE(OkOf(*framing)->isEnabled());
    EXPECT_TRUE(Find<QLabel>(*framing, "ProblemLabel")->text().isEmpty());
    EXPECT_EQ(Find<QComboBox>(*framing, "KindList")->currentText().toStdString(), "Delimiter");
    // The delimiter field shows the parsed byte in escaped form, while the text field below keeps
    // the hex spelling: typing moves the controls, but they do not rewrite what was typed.
    EXPECT_EQ(Find<QLineEdit>(*framing, "DelimiterEdit")->text().toStdString(), "\\x00");
    EXPECT_EQ(Find<QSpinBox>(*framing, "MaxBox")->value(), 50);
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "delim:hex:00:max=50") << "the typed text stays as typed";
    TypeText(*framing, "len:4:be:exclusive:header=2");
    EXPECT_EQ(Find<QComboBox>(*framing, "KindList")->currentText().toStdString(), "Length field");
    EXPECT_EQ(Find<QComboBox>(*framing, "FieldSizeList")->currentText().toStdString(), "4");
    EXPECT_EQ(Find<QComboBox>(*framing, "OrderList")->currentText().toStdString(), "Big-endian");
    EXPECT_FALSE(Find<QCheckBox>(*framing, "CountsItselfBox")->isChecked());
    EXPECT_EQ(Find<QSpinBox>(*framing, "HeaderBox")->value(), 2);
    // The text before this one had set the maximum to 50; a text without max has to put the box
    // back to the default, not leave the old value.
    EXPECT_EQ(Find<QSpinBox>(*framing, "MaxBox")->value(), int(MaxMessageBytes));
    Press(*framing, QDialogButtonBox::Ok);
    EXPECT_EQ(Dialog->Core().CurrentFraming(), ParseFraming("len:4:be:exclusive:header=2").Value);
}

// The framing OK set last is offered by the next dialog, in this window and the next one;
// a kept text that is no framing is no offer. A preset set through the dialog picks its row.
TEST_F(FramingDialogTest, TheLastFramingIsRememberedAcrossDialogs)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    FramingDialog* framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    TypeText(*framing, "fixed:16");
    Press(*framing, QDialogButtonBox::Ok);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "fixed:16");
    // With a preset in force, the fixed:16 offered next has to come from memory and not from the
    // current framing.
    ChooseMode(*Dialog, QStringLiteral("Telnet"));

    framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "fixed:16");
    Press(*framing, QDialogButtonBox::Cancel);

    // The window is replaced, so the dialog has to be opened anew from the new one.
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "fixed:16") << "a new window offers it too";
    EXPECT_EQ(Find<QComboBox>(*framing, "KindList")->currentText().toStdString(), "Fixed records");
    EXPECT_EQ(Find<QSpinBox>(*framing, "RecordBox")->value(), 16);
    TypeText(*framing, "len:4:le:max=1000");
    Press(*framing, QDialogButtonBox::Ok);
    // Prefixed is recognised although the maximum differs from the preset's; the 1000 is still
    // kept in the framing and in the stored text.
    EXPECT_EQ(Dialog->Core().Mode(), DemoMode::Prefixed);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "Prefixed");
    EXPECT_EQ(Dialog->Core().CurrentFraming().MaxMessage, 1000u);
    EXPECT_EQ(ProgramSettings().value(QStringLiteral("Framing/Last")).toString().toStdString(), "len:4:le:max=1000");

    // Written straight to the settings, past the dialog's check. The default is then offered, not
    // the len:4:le:max=1000 in force, since that one belongs to a preset's row.
    ProgramSettings().setValue(QStringLiteral("Framing/Last"), QStringLiteral("len:3:\x1b[31m"));
    framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "len:2:be") << "a kept text that is no framing";
    Press(*framing, QDialogButtonBox::Cancel);
}

// --frame in the window shows the framing's row: a preset's, or the custom row with its text,
// which opens the dialog on that framing.
TEST_F(FramingDialogTest, FrameOptionShowsItsRow)
{
    ASSERT_TRUE(WaitForPane(*Dialog));
    struct Case {
        const char* Frame;
        int Row;
        std::string Shown;
    };
    // The custom row shows the framing written out anew, so hex 0d0a appears as \r\n, unlike in
    // the dialog, where typed text stays. A maximum alone does not make a framing custom:
    // len:4:le:max=100 is still Prefixed. All cases run in one window, so the row also has to
    // change from custom to preset and back, and the last case, fixed:3, is the framing the dialog
    // is opened on afterwards.
    const Case cases[] = {
        {"len:2:be", CustomModeRow::Row, "len:2:be"},
        {"delim:\\n", 2, "Telnet"},
        {"delim:hex:0d0a:max=9", CustomModeRow::Row, "delim:\\r\\n:max=9"},
        {"none", 0, "Normal"},
        {"len:4:le:max=100", 1, "Prefixed"},
        {"fixed:3", CustomModeRow::Row, "fixed:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Frame);
        StartRequest request;
        request.Frame = ParseFraming(c.Frame).Value;
        // Frame is empty when the text did not parse; a mistyped case stops here instead of being
        // applied as a request without a framing.
        ASSERT_TRUE(request.Frame);
        Dialog->ApplyStartRequest(request);
        EXPECT_EQ(ModeListOf(*Dialog)->currentIndex(), c.Row);
        EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), c.Shown);
    }
    FramingDialog* framing = OpenFraming();
    ASSERT_NE(framing, nullptr);
    EXPECT_EQ(TextOf(*framing)->text().toStdString(), "fixed:3");
    Press(*framing, QDialogButtonBox::Cancel);
    EXPECT_EQ(ModeListOf(*Dialog)->currentText().toStdString(), "fixed:3");
}

}  // namespace
