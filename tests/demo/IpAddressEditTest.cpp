// Typing an address into the dialog's "to Server:" box with real clicks and keys.
#include "window/IpAddressEdit.h"

#include "tests/support/DialogFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace {

using IpAddressTypingTest = LoopbackDialogFixture;

// The box's fields joined by dots, as the user reads them.
std::string Dotted(const IpAddressEdit& box)
{
    QStringList fields;
    for (int i = 0; i < IpAddressEdit::FieldCount; ++i)
        fields << box.Field(i)->text();
    return fields.join(QLatin1Char('.')).toStdString();
}

TEST_F(IpAddressTypingTest, TheDottedFormTypedIntoTheFirstFieldGivesThatAddress)
{
    auto* box = Child<IpAddressEdit>(*Dialog, "ServerAddressControl");
    ASSERT_NE(box, nullptr);
    Dialog->activateWindow();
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
        const QStringList before = QString::fromLatin1(c.Before).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        for (int i = 0; i < IpAddressEdit::FieldCount; ++i)
            box->Field(i)->setText(i < before.size() ? before[i] : QString());

        // Click into the first field and select all of it, as a user replacing the address.
        QTest::mouseClick(box->Field(0), Qt::LeftButton);
        ASSERT_EQ(QApplication::focusWidget(), box->Field(0));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        // Each key goes to whichever field has the focus by then, as from the keyboard.
        for (const char* key = c.Typed; *key != '\0'; ++key)
            QTest::keyClick(Dialog->windowHandle(), *key);

        EXPECT_EQ(Dotted(*box), c.After);
        EXPECT_EQ(box->Address(), c.Address);
    }
}

}  // namespace
