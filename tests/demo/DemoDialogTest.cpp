// The main window, real and offscreen: start-up, addresses, demo modes, keys, layout.
#include "window/DemoDialog.h"

#include "core/TextHelpers.h"
#include "tests/support/DialogFixture.h"

#include <QAccessible>
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Most tests here want the loopback host's dialog, shown; some make their own.
class DemoDialogTest : public LoopbackDialogFixture {
protected:
    // The false keeps the fixture from making a dialog up front, so a test can change Options
    // first and then call NewDialog() or build its own.
    DemoDialogTest() : LoopbackDialogFixture(false) {}
};

uint32_t NetworkAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t address;
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

TEST_F(DemoDialogTest, StartsWithItsDefaultsAndLogsTheStartupLineAtTheFirstTick)
{
    // What the dialog will find: the host's own addresses, from its interfaces.
    Options.Core.LocalAddressSource = nullptr;
    std::vector<NetAddress> local;
    const uint32_t rc = TcpSocket::GetLocalAddresses(local);
    std::string expected;
    if (rc != 0)
        expected = "Error retrieving Local IP: " + FormatError(rc) + "\n";
    expected += "Compiled as MBCS, RELEASE, MultiThreaded, Local IP = ";
    for (size_t i = 0; i < local.size(); ++i)
        expected += (i > 0 ? " + " : "") + FormatAddress(local[i]);
    expected += "\n";

    QElapsedTimer sinceStart;
    sinceStart.start();
    DemoDialog dialog(Options);
    dialog.show();
    EXPECT_TRUE(PaneText(dialog).empty()) << "nothing is shown before the first tick";

    EXPECT_EQ(dialog.windowTitle().toStdString(), "Varnholt TCP Socket 1.5");
    EXPECT_EQ(ModeListOf(dialog)->currentText().toStdString(), "Normal");
    EXPECT_EQ(ModeListOf(dialog)->currentIndex(), 0);
    EXPECT_EQ(int(dialog.Core().Mode()), 0);
    EXPECT_EQ(Child<QLineEdit>(dialog, "TextEdit")->text().toStdString(), "Hello World");
    EXPECT_EQ(Child<QLineEdit>(dialog, "PortEdit")->text().toStdString(), "2000");
    EXPECT_EQ(dialog.ExchangedPort(), 2000);
    EXPECT_EQ(dialog.ExchangedText(), "Hello World");
    EXPECT_EQ(RecipientListOf(dialog)->count(), 0);
    EXPECT_EQ(RecipientListOf(dialog)->currentIndex(), -1);
    EXPECT_FALSE(dialog.Core().IsShuttingDown());
    EXPECT_EQ(dialog.focusWidget(), Child<QLineEdit>(dialog, "PortEdit"));

    ASSERT_TRUE(WaitForPane(dialog));
    EXPECT_GE(sinceStart.elapsed(), 40) << "the line came before the first 50 ms tick";
    EXPECT_EQ(PaneText(dialog), expected);
}

TEST_F(DemoDialogTest, LocalAddressesFillTheBindListAndTheServerAddress)
{
    const uint32_t a = NetworkAddress(192, 168, 1, 20);
    const uint32_t b = NetworkAddress(10, 0, 0, 7);
    struct Case {
        const char* Name;
        std::vector<uint32_t> Addresses;
        uint32_t Result;
        std::vector<std::string> BindItems;
        int BindSelection;
        uint32_t ServerAddress;  // as the address control reads it
        std::string Pane;
    };
    const Case cases[] = {
        {"one address", {a}, 0, {"192.168.1.20"}, 0, 0xC0A80114,
         "Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 192.168.1.20\n"},
        {"two addresses", {a, b}, 0, {"All local IP's", "192.168.1.20", "10.0.0.7"}, 0, 0xC0A80114,
         "Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 192.168.1.20 + 10.0.0.7\n"},
        {"lookup fails", {}, 10050, {}, -1, 0,
         "Error retrieving Local IP: " + FormatError(10050) +
             "\nCompiled as MBCS, RELEASE, MultiThreaded, Local IP = \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        UseAddresses(c.Addresses, c.Result);
        DemoDialog dialog(Options);
        dialog.show();

        std::vector<std::string> items;
        for (int i = 0; i < BindListOf(dialog)->count(); ++i)
            items.push_back(BindListOf(dialog)->itemText(i).toStdString());
        EXPECT_EQ(items, c.BindItems);
        EXPECT_EQ(BindListOf(dialog)->currentIndex(), c.BindSelection);
        EXPECT_EQ(ServerAddressControlOf(dialog)->Address(), c.ServerAddress);
        EXPECT_EQ(ServerAddressControlOf(dialog)->IsBlank(), c.Result != 0);
        EXPECT_EQ(dialog.Core().LocalAddresses().size(), c.Addresses.size());
        ASSERT_TRUE(WaitForPane(dialog));
        EXPECT_EQ(PaneText(dialog), c.Pane);
    }
}

TEST_F(DemoDialogTest, TimerTicksOfOtherIdsDoNothing)
{
    DemoDialog dialog(Options);  // not shown and no event loop: no real tick comes in between
    // A foreign id must not move the waiting line into the pane.
    for (int id : {0, 1, 102, 104})
        dialog.OnUiTimer(id);
    EXPECT_TRUE(PaneText(dialog).empty());
    // With the dialog's own id the line appears at once, which shows that it was waiting all along
    // and that the calls before did not use it up.
    dialog.OnUiTimer(DemoDialog::UiTimerId);
    EXPECT_EQ(PaneText(dialog), "Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 127.0.0.1\n");
}

TEST_F(DemoDialogTest, ChoosingTelnetEmptiesThePaneAndSetsPort23)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The start-up line has to be in the pane first. Otherwise it would still be pending when the
    // mode changes and would show up beside the line printed below.
    ASSERT_TRUE(WaitForPane(dialog));
    QLineEdit* port = Child<QLineEdit>(dialog, "PortEdit");

    // Goes to the pending lines, not to the pane. The mode change empties only the pane, so this
    // line has to survive it and come with the next tick.
    dialog.Print("still pending");
    ChooseMode(dialog, QStringLiteral("Telnet"));
    EXPECT_TRUE(PaneText(dialog).empty());
    EXPECT_EQ(int(dialog.Core().Mode()), 2);
    EXPECT_EQ(port->text().toStdString(), "23");
    EXPECT_EQ(dialog.ExchangedPort(), 23);
    EXPECT_TRUE(WaitForLog(dialog, "still pending"));
    EXPECT_EQ(PaneText(dialog), "still pending\n") << "pending lines show in the emptied pane";

    ChooseMode(dialog, QStringLiteral("Normal"));
    EXPECT_TRUE(PaneText(dialog).empty());
    EXPECT_EQ(int(dialog.Core().Mode()), 0);
    // Leaving Telnet does not bring the old port back; 23 stays until it is changed.
    EXPECT_EQ(port->text().toStdString(), "23");

    // The keys choose too: Down picks the next item, "Prefixed", which keeps the port.
    QTest::keyClick(ModeListOf(dialog), Qt::Key_Down);
    EXPECT_EQ(int(dialog.Core().Mode()), 1);
    EXPECT_EQ(port->text().toStdString(), "23");
    // Gives a line logged by one of the mode changes time to reach the pane before it is found
    // empty.
    WaitForTicks(2);
    EXPECT_TRUE(PaneText(dialog).empty()) << "a mode change with nothing open logs nothing";
}

TEST_F(DemoDialogTest, ChoosingTelnetWithAnEmptyPortWarnsAndThenShows23)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit* port = Child<QLineEdit>(dialog, "PortEdit");
    // An empty field cannot be read as a number, which makes the exchange at the start of the mode
    // change fail.
    port->clear();

    MessageBoxCatcher catcher;
    ChooseMode(dialog, QStringLiteral("Telnet"));
    // The warning shows that the fields are read before 23 is written. The failed read does not
    // stop the change: mode, field and stored port are all set afterwards.
    EXPECT_EQ(catcher.Texts, std::vector<std::string>{"Please enter an integer."});
    EXPECT_EQ(port->text().toStdString(), "23");
    EXPECT_EQ(dialog.ExchangedPort(), 23);
    EXPECT_EQ(int(dialog.Core().Mode()), 2);
}

TEST_F(DemoDialogTest, PortReadsOnlyAWholeSigned32BitNumber)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    QLineEdit* port = Child<QLineEdit>(dialog, "PortEdit");
    QLineEdit* text = Child<QLineEdit>(dialog, "TextEdit");
    struct Case {
        const char* Port;
        bool Valid;
        int32_t Value;
    };
    // Both ends of the 32-bit range are read, and one step beyond either end is refused. A sign
    // and blanks around the number are allowed, but not blanks inside it, a second sign, or
    // hexadecimal.
    const Case cases[] = {
        {"2001", true, 2001},          {"0", true, 0},
        {"-5", true, -5},              {"+7", true, 7},
        {" 42\t", true, 42},           {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN}, {"", false, 0},
        {"2147483648", false, 0},      {"-2147483649", false, 0},
        {"12a", false, 0},             {"0x10", false, 0},
        {"-", false, 0},               {"4 2", false, 0},
        {"+-3", false, 0},
    };
    MessageBoxCatcher catcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Port);
        // Each round starts from a stored 1234 and an empty text, so a value left by the round
        // before cannot pass for a new one.
        port->setText(QStringLiteral("1234"));
        text->clear();
        ASSERT_TRUE(dialog.ExchangeData(true));
        ASSERT_EQ(dialog.ExchangedText(), "");
        // setText() is not held to the digits-only rule for typed keys, so texts such as "12a" and
        // "-5" reach the exchange.
        port->setText(QString::fromLatin1(c.Port));
        text->setText(QStringLiteral("typed %s text"));
        catcher.Texts.clear();

        EXPECT_EQ(dialog.ExchangeData(true), c.Valid);
        // A refused number leaves the stored port as it was: "12a" keeps 1234, while "-5" stores
        // -5.
        EXPECT_EQ(dialog.ExchangedPort(), c.Valid ? c.Value : 1234);
        // The "%s" has to come through unchanged, so the text must not be used as a format on its
        // way.
        EXPECT_EQ(dialog.ExchangedText(), "typed %s text") << "the text is read first, in any case";
        EXPECT_EQ(catcher.Texts.size(), c.Valid ? 0u : 1u);
    }

    text->setText(QStringLiteral("back"));
    port->setText(QStringLiteral("-17"));
    ASSERT_TRUE(dialog.ExchangeData(true));
    text->setText(QStringLiteral("other"));
    port->setText(QStringLiteral("5"));
    // With false the exchange runs the other way. The stored "back" and -17 replace "other" and
    // "5" in the fields, which are not read.
    EXPECT_TRUE(dialog.ExchangeData(false));
    EXPECT_EQ(text->text().toStdString(), "back");
    EXPECT_EQ(port->text().toStdString(), "-17");
}

TEST_F(DemoDialogTest, TextTypedIntoTheModeListChangesNothing)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    // Keys and focus changes act on the active window, so the test waits until this one is.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_TRUE(WaitForPane(dialog));
    // The mode list is an editable combo, so it has a line edit to type into; a plain list would
    // give null here.
    QLineEdit* edit = ModeListOf(dialog)->lineEdit();
    ASSERT_NE(edit, nullptr);

    // Two of the texts are exact item names and "tel" is the start of one, so neither a match nor
    // a completion may change the mode.
    for (const char* typed : {"Telnet", "Prefixed", "tel", "Something else"}) {
        SCOPED_TRACE(typed);
        ModeListOf(dialog)->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromLatin1(typed));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Tab);  // and leave the field
        EXPECT_EQ(int(dialog.Core().Mode()), 0);
        EXPECT_EQ(ModeListOf(dialog)->currentIndex(), 0);
        // An editable combo can add typed text as a new item on Return, which would make this 4.
        EXPECT_EQ(ModeListOf(dialog)->count(), 3);
        // Choosing Telnet would have written 23 here, so the unchanged 2000 shows that typing its
        // name does not count as choosing it.
        EXPECT_EQ(Child<QLineEdit>(dialog, "PortEdit")->text().toStdString(), "2000");
        EXPECT_FALSE(PaneText(dialog).empty()) << "the pane is not emptied";
    }
}

TEST_F(DemoDialogTest, EnterDoesNothingInTheFieldsAndBreaksTheLineInThePane)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_TRUE(WaitForPane(dialog));
    const std::string before = PaneText(dialog);

    // Return and the keypad's Enter are separate keys in Qt, so both are tried in each field.
    for (const char* name : {"TextEdit", "PortEdit"}) {
        SCOPED_TRACE(name);
        QLineEdit* field = Child<QLineEdit>(dialog, name);
        const QString text = field->text();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        // In a dialog with a default button, Enter in a field would press that button; here it
        // must neither close the window nor start a command.
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.Core().IsShuttingDown());
        EXPECT_EQ(field->text(), text);
        // Reads the waiting lines directly, so no tick is needed to see that there are none. The
        // call also takes them out of the log.
        EXPECT_TRUE(dialog.Core().Log().TakePending().empty()) << "nothing is logged";
    }
    EXPECT_EQ(PaneText(dialog), before);

    LogEditOf(dialog)->setFocus();
    // The typed text goes where the cursor is; at the end, it can be compared as the old text plus
    // what was typed.
    LogEditOf(dialog)->moveCursor(QTextCursor::End);
    QTest::keyClicks(LogEditOf(dialog), QStringLiteral("ab"));
    QTest::keyClick(LogEditOf(dialog), Qt::Key_Return);
    QTest::keyClicks(LogEditOf(dialog), QStringLiteral("cd"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(PaneText(dialog), before + "ab\ncd");

    // On a focused button, Enter presses that button ("Clear" empties the pane).
    QPushButton* clear = Child<QPushButton>(dialog, "ClearButton");
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(PaneText(dialog).empty());
}

TEST_F(DemoDialogTest, EveryWayOutSetsShuttingDownAndEndsTheDialog)
{
    struct Case {
        const char* Name;
        // A plain function pointer is enough, since the lambdas below capture nothing and get the
        // dialog as an argument.
        void (*Leave)(DemoDialog&);
    };
    const Case cases[] = {
        {"Escape in the Port field",
         [](DemoDialog& d) { QTest::keyClick(d.findChild<QLineEdit*>(QStringLiteral("PortEdit")), Qt::Key_Escape); }},
        {"Escape in the pane", [](DemoDialog& d) { QTest::keyClick(LogEditOf(d), Qt::Key_Escape); }},
        {"the close box", [](DemoDialog& d) { d.close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new dialog for each case, because leaving sets a state that the next case has to start
        // without.
        DemoDialog dialog(Options);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        c.Leave(dialog);
        // The dialog is hidden but still exists, so its result and its core can be asked
        // afterwards.
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.Core().IsShuttingDown());
    }
}

TEST_F(DemoDialogTest, ClearEmptiesThePaneAndPendingLinesFollow)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    ASSERT_TRUE(WaitForPane(dialog));
    dialog.Print("line %d", 2);
    QTest::mouseClick(Child<QPushButton>(dialog, "ClearButton"), Qt::LeftButton);
    EXPECT_TRUE(PaneText(dialog).empty());
    EXPECT_TRUE(WaitForLog(dialog, "line 2"));
    EXPECT_EQ(PaneText(dialog), "line 2\n");
}

TEST_F(DemoDialogTest, AShownWindowMovesByTheOffsetOfItsCount)
{
    const QPoint start(400, 300);
    // Three windows in a row share a count; a place without a usable count gives the
    // first offset.
    struct Case {
        const char* Name;
        bool UsableCount;
        QPoint Expected;
    };
    // From (400, 300) the windows land at (162, 300), (638, 504) and (638, 96). The last case
    // lands where the first one does.
    const Case cases[] = {
        {"first", true, start + QPoint(-238, 0)},
        {"second", true, start + QPoint(238, 204)},
        {"third", true, start + QPoint(238, -204)},
        {"no count", false, start + QPoint(-238, 0)},
    };
    std::vector<std::unique_ptr<DemoDialog>> running;  // all stay open, like running copies
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A directory that does not exist leaves the window without a count. The other cases use
        // the same directory, which is how they see each other.
        Options.InstanceDirectory = c.UsableCount ? Directory : Directory + "/missing";
        auto dialog = std::make_unique<DemoDialog>(Options);
        // The place is set before showing, since the offset is added to it when the window is
        // shown.
        dialog->move(start);
        dialog->show();
        EXPECT_EQ(dialog->pos(), c.Expected);
        EXPECT_EQ(dialog->size(), dialog->minimumSize()) << "moved, not resized";
        running.push_back(std::move(dialog));
    }
}

TEST_F(DemoDialogTest, WindowMatchesItsTemplate)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

    // Dialog units of the window's font: the average letter width (rounded up) and the
    // line height, for 4 and 8 units.
    const QFontMetrics metrics(dialog.font());
    const int letters = metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // There are 52 letters, so letters / 26 is twice the average, and adding 1 before halving
    // rounds it. A width of 364 gives 14 and then 7; 390 gives 15 and then 8, for an average of
    // 7.5.
    const int baseX = (letters / 26 + 1) / 2;
    const int baseY = metrics.height();
    // The 2 and the 4 added are half the divisor, which rounds to the nearest pixel. With baseX 7,
    // 14 units are 98 / 4 = 24.5 and become 25; with baseY 13, 12 units are 156 / 8 = 19.5 and
    // become 20.
    const auto px = [baseX](int x) { return (x * baseX + 2) / 4; };
    const auto py = [baseY](int y) { return (y * baseY + 4) / 8; };

    enum Kind { Label, Edit, Button, Address, DropDownList, DropDownCombo, Pane };
    struct Control {
        Kind Type;
        const char* Name;  // objectName; labels are found by their text
        const char* Text;
        int X, Y, Width, Height;
    };
    // Sizes are in dialog units. The order matters as well, because the tab order checked at the
    // end is taken from it, with the labels left out.
    const Control controls[] = {
        {Label, nullptr, "Port", 8, 34, 14, 8},
        {Edit, "PortEdit", "", 7, 42, 53, 12},
        {Button, "ListenButton", "Server: Listen", 75, 7, 77, 16},
        {Button, "ConnectButton", "Client: Connect", 75, 27, 77, 16},
        {Button, "CloseButton", "Close Socket", 75, 47, 77, 16},
        {Label, nullptr, "to Server:", 159, 30, 32, 8},
        {Address, "ServerAddressControl", "", 195, 28, 86, 13},
        {Label, nullptr, "Text", 7, 59, 15, 8},
        {Edit, "TextEdit", "", 7, 70, 111, 12},
        {Button, "SendButton", "Send", 123, 69, 29, 14},
        {Label, nullptr, "to:", 160, 72, 9, 8},
        {DropDownList, "RecipientList", "", 195, 70, 110, 193},
        {Pane, "LogEdit", "", 7, 89, 300, 127},
        {Button, "ClearButton", "Clear", 257, 219, 50, 12},
        {Label, nullptr, "bind to:", 159, 11, 24, 8},
        {DropDownList, "BindList", "", 195, 9, 86, 193},
        {DropDownCombo, "ModeList", "", 7, 16, 54, 80},
        {Label, nullptr, "Demo Mode:", 7, 7, 55, 8},
    };

    EXPECT_EQ(dialog.size(), QSize(px(314), py(233)));
    // Equal limits leave no room for resizing, and the missing maximize button below goes with
    // that.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "not resizable";
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    std::vector<QWidget*> tabStops;
    int widgetsFound = 0;
    for (const Control& c : controls) {
        SCOPED_TRACE(c.Text[0] != '\0' ? c.Text : c.Name);
        // Labels have no object name in the table and are looked up by their text; the other
        // controls go by name.
        QWidget* widget = c.Name != nullptr ? Child<QWidget>(dialog, c.Name)
                                            : LabelWithText(dialog, QString::fromLatin1(c.Text));
        ASSERT_NE(widget, nullptr);
        ++widgetsFound;
        EXPECT_EQ(widget->parentWidget(), &dialog);
        EXPECT_TRUE(widget->isVisible());
        const QRect expected(px(c.X), py(c.Y), px(c.Width), py(c.Height));
        switch (c.Type) {
        case Label:
            EXPECT_TRUE(qobject_cast<QLabel*>(widget) != nullptr);
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(widget->geometry(), expected);
            break;
        case Edit:
            // The cast is asserted first, because the static_cast below needs the right type.
            ASSERT_TRUE(qobject_cast<QLineEdit*>(widget) != nullptr);
            EXPECT_TRUE(static_cast<QLineEdit*>(widget)->hasFrame());
            EXPECT_EQ(widget->geometry(), expected);
            break;
        case Button:
            ASSERT_TRUE(qobject_cast<QPushButton*>(widget) != nullptr);
            EXPECT_EQ(static_cast<QPushButton*>(widget)->text().toStdString(), c.Text);
            // A button that is default or becomes it with the focus would be pressed by Enter in
            // another field.
            EXPECT_FALSE(static_cast<QPushButton*>(widget)->autoDefault());
            EXPECT_FALSE(static_cast<QPushButton*>(widget)->isDefault());
            EXPECT_EQ(widget->geometry(), expected);
            break;
        case Address:
            EXPECT_TRUE(qobject_cast<IpAddressEdit*>(widget) != nullptr);
            EXPECT_EQ(widget->geometry(), expected);
            break;
        case DropDownList:
        // Both kinds of combo share these checks and differ only in whether text can be typed.
        // Their height in the table is that of the opened list, so it serves only as an upper
        // limit for the closed control.
        case DropDownCombo: {
            auto* combo = qobject_cast<QComboBox*>(widget);
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->isEditable(), c.Type == DropDownCombo);
            // Closed at the style's height; the template height is the open list's.
            EXPECT_EQ(widget->geometry(), QRect(expected.topLeft(), QSize(expected.width(), combo->sizeHint().height())));
            EXPECT_LE(widget->height(), expected.height());
            break;
        }
        case Pane:
            EXPECT_TRUE(qobject_cast<QPlainTextEdit*>(widget) != nullptr);
            EXPECT_EQ(widget->geometry(), expected);
            break;
        }
        // Collected in table order while the controls are checked, which gives the expected tab
        // order below.
        if (c.Type != Label)
            tabStops.push_back(widget);
    }
    EXPECT_EQ(widgetsFound, 18);

    // Tab goes through the controls in template order and comes back to "Port".
    QWidget* port = Child<QWidget>(dialog, "PortEdit");
    port->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), port);
    std::vector<std::string> visited;
    std::vector<std::string> expectedOrder;
    // Starts at the second control, as the focus is already on the first, and wraps round by the
    // remainder. With 12 controls, i = 12 gives index 0, so the last Tab has to lead back to
    // "PortEdit".
    for (size_t i = 1; i <= tabStops.size(); ++i) {
        expectedOrder.push_back(tabStops[i % tabStops.size()]->objectName().toStdString());
        // The key goes to whatever has the focus now. The pane is on the way, so it has to pass
        // Tab on instead of putting a tab into its text.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The focus can be on a part inside a control, such as a field of the address. It is
        // traced up to the dialog's own control, so that the names can be compared.
        QWidget* control = ControlOf(QApplication::focusWidget(), &dialog);
        visited.push_back(control != nullptr ? control->objectName().toStdString() : "(none)");
    }
    EXPECT_EQ(visited, expectedOrder);
}

TEST_F(DemoDialogTest, ControlsKeepTheirStylesAndAreNamedByTheirLabels)
{
    NewDialog();
    DemoDialog& dialog = *Dialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    // "Port" takes digits only.
    QLineEdit* port = Child<QLineEdit>(dialog, "PortEdit");
    port->clear();
    // Letters, the minus sign, the space and the dot are dropped one by one, and the digits around
    // them stay: 1, 2 and 3 give "123".
    QTest::keyClicks(port, QStringLiteral("1a-2 3."));
    EXPECT_EQ(port->text().toStdString(), "123");

    // The pane: editable, no wrapping, both scroll bars.
    EXPECT_FALSE(LogEditOf(dialog)->isReadOnly());
    EXPECT_EQ(LogEditOf(dialog)->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(LogEditOf(dialog)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(LogEditOf(dialog)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // The mode list holds its three items in sorted order and adds none.
    std::vector<std::string> modes;
    for (int i = 0; i < ModeListOf(dialog)->count(); ++i)
        modes.push_back(ModeListOf(dialog)->itemText(i).toStdString());
    EXPECT_EQ(modes, (std::vector<std::string>{"Normal", "Prefixed", "Telnet"}));
    EXPECT_EQ(ModeListOf(dialog)->insertPolicy(), QComboBox::NoInsert);

    // Each field is announced by its label's text; the pane is "Log".
    struct Named {
        const char* Label;
        QWidget* Field;
    };
    const Named named[] = {
        {"Port", port},
        {"to Server:", ServerAddressControlOf(dialog)},
        {"Text", Child<QWidget>(dialog, "TextEdit")},
        {"to:", RecipientListOf(dialog)},
        {"bind to:", BindListOf(dialog)},
        {"Demo Mode:", ModeListOf(dialog)},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.Label);
        QLabel* label = LabelWithText(dialog, QString::fromLatin1(n.Label));
        ASSERT_NE(label, nullptr);
        // The buddy link ties the label to its field, and the accessibility check below then looks
        // at the same pair from the field's side.
        EXPECT_EQ(label->buddy(), n.Field);
        QAccessibleInterface* field = QAccessible::queryAccessibleInterface(n.Field);
        ASSERT_NE(field, nullptr);
        std::vector<std::string> labels;
        for (const auto& relation : field->relations(QAccessible::Label))
            labels.push_back(relation.first->text(QAccessible::Name).toStdString());
        // Exactly one label is expected, so a field announced by two labels would fail as well.
        EXPECT_EQ(labels, std::vector<std::string>{n.Label});
    }
    // The pane has no label in the window, so its name has to be set on the pane itself.
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(LogEditOf(dialog));
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(QAccessible::Name).toStdString(), "Log");
}

TEST(IpAddressEditTest, FieldsReadAsOneNumberWithTheFirstFieldHighest)
{
    IpAddressEdit edit;
    edit.show();
    EXPECT_TRUE(edit.IsBlank());
    EXPECT_EQ(edit.Address(), 0u);

    // Read from the top byte down: C0 is 192, A8 is 168, 01 is 1 and 14 is 20.
    edit.SetAddress(0xC0A80114);
    std::vector<std::string> fields;
    for (int i = 0; i < IpAddressEdit::FieldCount; ++i)
        fields.push_back(edit.Field(i)->text().toStdString());
    EXPECT_EQ(fields, (std::vector<std::string>{"192", "168", "1", "20"}));
    EXPECT_EQ(edit.Address(), 0xC0A80114u);
    EXPECT_FALSE(edit.IsBlank());
    edit.Clear();
    EXPECT_TRUE(edit.IsBlank());
    EXPECT_EQ(edit.Address(), 0u);

    // Typed: dots and a third digit move on, a number above 255 becomes 255, a blank
    // field reads 0, letters are refused.
    struct Case {
        const char* Typed;
        uint32_t Address;
    };
    const Case cases[] = {
        {"10.0.0.7", 0x0A000007},
        {"1921681.20", 0xC0A80114},
        {"1x2.3", 0x0C030000},
        {"300.1", 0xFF010000},
        {"1..2", 0x01020000},
        {"8.8", 0x08080000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Typed);
        edit.Clear();
        edit.Field(0)->setFocus();
        // The focus is asked for again at each key, because a dot or a third digit may have moved
        // it to the next field.
        for (const char* key = c.Typed; *key != '\0'; ++key)
            QTest::keyClick(edit.focusWidget(), *key);
        EXPECT_EQ(edit.Address(), c.Address);
    }

    // Backspace at the start of a field goes back into the one before.
    edit.SetAddress(0x01020304);
    edit.Field(2)->setFocus();
    // The cursor has to stand before the first digit, or Backspace would delete within this field
    // instead of leaving it.
    edit.Field(2)->home(false);
    QTest::keyClick(edit.Field(2), Qt::Key_Backspace);
    EXPECT_EQ(edit.focusWidget(), edit.Field(1));
    QTest::keyClick(edit.Field(1), Qt::Key_Backspace);
    EXPECT_EQ(edit.Address(), 0x01000304u);
}

}  // namespace
