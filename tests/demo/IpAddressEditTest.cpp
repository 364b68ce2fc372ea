// Typing an address into the dialog's "to Server:" box with real clicks and keys.
#include "window/IpAddressEdit.h"

#include "tests/support/DialogFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QStringList>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

using IpAddressTypingTest = LoopbackDialogFixture;

// The box's fields joined by dots, as the user reads them.
std::string Dotted(const IpAddressEdit& box)
{
    // In a blank box every field is an empty string, so the result is the three dots alone.
    QStringList fields;
    for (int i = 0; i < IpAddressEdit::FieldCount; ++i)
        fields << box.Field(i)->text();
    return fields.join(QLatin1Char('.')).toStdString();
}

// Checks that typing the dots gives the same address whether or not a full field has already moved
// the focus on, and whether the box was blank or held another address.
TEST_F(IpAddressTypingTest, TheDottedFormTypedIntoTheFirstFieldGivesThatAddress)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    ASSERT_NE(box, nullptr);
    Dialog->activateWindow();
    // Focus and key delivery depend on the window being active; before that
    // QApplication::focusWidget() may be null.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
    ASSERT_EQ(Dotted(*box), "127.0.0.1");  // the host's address, shown at start-up

    struct Case {
        const char* Before;  // empty: a blank box
        const char* Typed;
        const char* After;
        uint32_t Address;
    };
    const Case cases[] = {
        {"127.0.0.1", "192.168.1.20", "192.168.1.20", 0xC0A80114},
        {"", "192.168.1.20", "192.168.1.20", 0xC0A80114},
        {"127.0.0.1", "10.0.0.7", "10.0.0.7", 0x0A000007},
        {"", "10.0.0.7", "10.0.0.7", 0x0A000007},
        {"255.255.255.255", "192.168.100.200", "192.168.100.200", 0xC0A864C8},
        {"127.0.0.1", "300.1.2.3", "255.1.2.3", 0xFF010203},
        // A dot in an empty field stays in it.
        {"", "1..2.3.4", "1.2.3.4", 0x01020304},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Before) + " <- " + c.Typed);
        // An empty Before splits into no parts, so the loop below blanks every field. All of them
        // are set each time because the box still holds the previous case's address.
        const QStringList before = QString::fromLatin1(c.Before).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        for (int i = 0; i < IpAddressEdit::FieldCount; ++i)
            box->Field(i)->setText(i < before.size() ? before[i] : QString());

        // Click into the first field and select all of it, as a user replacing the address.
        QTest::mouseClick(box->Field(0), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), box->Field(0));
        // With the whole field selected, the first digit replaces the old number instead of being
        // added to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        // Each key goes to whichever field has the focus by then, as from the keyboard.
        for (const char* key = c.Typed; *key != '\0'; ++key)
            QTest::keyClick(Dialog->windowHandle(), *key);

        EXPECT_EQ(Dotted(*box), c.After);
        EXPECT_EQ(box->Address(), c.Address);
    }
}

// Puts the box's fields as given and the focus into the first field with all of it
// selected, as a user about to type over the address.
void StartTyping(IpAddressEdit& box, const char* before)
{
    // The case before may have left the box as one line, so it is cleared before its fields are
    // set one by one.
    box.Clear();
    const QStringList fields = QString::fromLatin1(before).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (int i = 0; i < IpAddressEdit::FieldCount; ++i)
        box.Field(i)->setText(i < fields.size() ? fields[i] : QString());
    QTest::mouseClick(box.Field(0), Qt::LeftButton);
    // A failure here leaves only this function, which has to return void for ASSERT_EQ; the
    // calling test goes on.
    ASSERT_EQ(QApplication::focusWidget(), box.Field(0));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
}

// The keys go to the window rather than to a fixed widget, so they follow the focus when the box
// moves it in the middle of the text. An empty string sends nothing.
void TypeIntoWindow(QWidget& window, const char* typed)
{
    for (const char* key = typed; *key != '\0'; ++key)
        QTest::keyClick(window.windowHandle(), *key);
}

TEST_F(IpAddressTypingTest, ACharacterNoIPv4AddressHoldsTurnsTheBoxIntoOneLineOfWhatWasTyped)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    ASSERT_NE(box, nullptr);
    Dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));

    struct Case {
        const char* Before;  // empty: a blank box
        const char* Typed;
        bool TextMode;
        const char* Server;  // ServerText afterwards
    };
    const Case cases[] = {
        {"", "localhost", true, "localhost"},
        {"127.0.0.1", "localhost", true, "localhost"},
        {"", "10.0.0.x", true, "10.0.0.x"},
        {"", "::1", true, "::1"},
        {"", "[::1]", true, "[::1]"},
        // A third digit's move is no typed dot.
        {"", "2001:db8::7", true, "2001:db8::7"},
        {"127.0.0.1", "fe80::1%lo", true, "fe80::1%lo"},
        {"", "192.168.100.2x", true, "192.168.100.2x"},
        {"", "192.168.1.x", true, "192.168.1.x"},
        {"", "my-host_2.example", true, "my-host_2.example"},
        // Digits and dots alone stay an address.
        {"", "192.168.1.20", false, "192.168.1.20"},
        {"127.0.0.1", "10.0.0.7", false, "10.0.0.7"},
        {"", "", false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Before) + " <- " + c.Typed);
        StartTyping(*box, c.Before);
        TypeIntoWindow(*Dialog, c.Typed);

        EXPECT_EQ(box->IsTextMode(), c.TextMode);
        EXPECT_EQ(box->ServerText().toStdString(), c.Server);
        // The line lives in the first field and the others are hidden. The cursor has to be at its
        // end, or the next key would land inside the text already typed.
        if (c.TextMode) {
            EXPECT_EQ(QApplication::focusWidget(), box->Field(0));
            EXPECT_FALSE(box->Field(1)->isVisible());
            EXPECT_EQ(box->Field(0)->cursorPosition(), box->Field(0)->text().size()) << "typing goes on at the end";
        }
    }
}

TEST_F(IpAddressTypingTest, TheLineDeletedToEmptyGivesTheFourFieldsBack)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    ASSERT_NE(box, nullptr);
    Dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));

    StartTyping(*box, "");
    TypeIntoWindow(*Dialog, "10.0.0.x");
    ASSERT_TRUE(box->IsTextMode());
    // "10.0.0.x" has eight characters, so seven Backspaces leave the "1".
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(Dialog->windowHandle(), Qt::Key_Backspace);
    // A lone "1" would fit a field, but only an empty line brings the fields back.
    EXPECT_TRUE(box->IsTextMode()) << "one character is left";
    EXPECT_EQ(box->ServerText().toStdString(), "1");
    QTest::keyClick(Dialog->windowHandle(), Qt::Key_Backspace);

    EXPECT_FALSE(box->IsTextMode());
    EXPECT_TRUE(box->IsBlank());
    // A blank box still gives an address as its text, so IsBlank() is what tells it from a typed
    // 0.0.0.0.
    EXPECT_EQ(box->ServerText().toStdString(), "0.0.0.0");
    EXPECT_TRUE(box->Field(3)->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), box->Field(0));
    // The fields' rules hold again.
    TypeIntoWindow(*Dialog, "192.168.1.20");
    EXPECT_EQ(box->Address(), 0xC0A80114u);
}

TEST_F(IpAddressTypingTest, TabLeavesTheBoxInOneStepInEitherMode)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    QLineEdit* text = Child<QLineEdit>(*Dialog, "TextEdit");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(text, nullptr);
    Dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
    // A button that took the focus would be a second Tab stop inside the box.
    EXPECT_EQ(box->RecentButton()->focusPolicy(), Qt::NoFocus);

    // The first text ends with the focus in the last field, the second turns the box into one
    // line.
    for (const char* typed : {"10.0.0.7", "localhost"}) {
        SCOPED_TRACE(typed);
        StartTyping(*box, "");
        TypeIntoWindow(*Dialog, typed);
        ASSERT_EQ(ControlOf(QApplication::focusWidget(), Dialog.get()), box);  // the last field, or the line
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), text);
        // Going back must reach the first field, not the last one, which is the nearest when the
        // box shows four.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), box->Field(0)) << "and back in one step";
    }
}

TEST_F(IpAddressTypingTest, APastedAddressOrNameIsTheBoxsNewText)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    ASSERT_NE(box, nullptr);
    Dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
    struct Case {
        const char* Pasted;
        bool TextMode;
        const char* Server;
    };
    // White space around a pasted name is dropped. "12" replaces only the selected 127, so the
    // other fields keep 0.0.1.
    const Case cases[] = {
        {"fe80::1%lo", true, "fe80::1%lo"},
        {" localhost\n", true, "localhost"},
        {"192.168.1.20", false, "192.168.1.20"},
        {"12", false, "12.0.0.1"},  // digits alone go into the field, as they always did
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pasted);
        // A box that is not blank shows whether a paste replaces the whole address or just the
        // selected field.
        StartTyping(*box, "127.0.0.1");
        QGuiApplication::clipboard()->setText(QString::fromLatin1(c.Pasted));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(box->IsTextMode(), c.TextMode);
        EXPECT_EQ(box->ServerText().toStdString(), c.Server);
        EXPECT_EQ(ControlOf(QApplication::focusWidget(), Dialog.get()), box);
    }
}

TEST_F(IpAddressTypingTest, ServerTextIsTheDottedAddressOrTheLine)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    ASSERT_NE(box, nullptr);
    struct Case {
        const char* Set;
        bool TextMode;
        const char* Server;
        uint32_t Address;
    };
    const Case cases[] = {
        {"10.1.2.3", false, "10.1.2.3", 0x0A010203},
        {"::1", true, "::1", 0},
        {"[::1]", true, "[::1]", 0},
        {"localhost", true, "localhost", 0},
        {"1.2.3", true, "1.2.3", 0},  // no dotted address: the core will say why
        {"256.1.1.1", true, "256.1.1.1", 0},
        {"", false, "0.0.0.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Set);
        box->SetServerText(QString::fromLatin1(c.Set));
        EXPECT_EQ(box->IsTextMode(), c.TextMode);
        EXPECT_EQ(box->ServerText().toStdString(), c.Server);
        EXPECT_EQ(box->Address(), c.Address);
    }
    box->SetServerText(QStringLiteral("localhost"));
    // Setting a numeric address must end the line mode by itself, with no Clear() before it.
    box->SetAddress(0x7F000001);
    EXPECT_FALSE(box->IsTextMode());
    EXPECT_EQ(box->ServerText().toStdString(), "127.0.0.1");
}

}  // namespace
