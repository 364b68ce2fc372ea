// "bind to:" read again each time it opens, in the real dialog with addresses the test
// gives and changes.
#include "tests/support/DialogFixture.h"

#include "engine/ErrorTable.h"

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The dialog comes once the test has chosen the addresses.
class BindListRefreshTest : public LoopbackDialogFixture {
protected:
    BindListRefreshTest() : LoopbackDialogFixture(false) {}
};

// The answer the dialog's core gets for this host's addresses, changed by the test.
struct AddressAnswer {
    std::vector<NetAddress> Addresses;
    uint32_t Result = 0;
};

std::vector<std::string> BindItems(const DemoDialog& dialog)
{
    std::vector<std::string> items;
    for (int i = 0; i < BindListOf(dialog)->count(); ++i)
        items.push_back(BindListOf(dialog)->itemText(i).toStdString());
    return items;
}

// Opens "bind to:" as a click does and closes it again.
void OpenBindList(const DemoDialog& dialog)
{
    QComboBox* list = BindListOf(dialog);
    list->showPopup();
    // An empty list does not open.
    if (list->count() > 0) {
        EXPECT_TRUE(QTest::qWaitFor([list] { return list->view()->isVisible(); }, 2000));
    }
    list->hidePopup();
}

TEST_F(BindListRefreshTest, BindToIsReadAgainEachTimeItOpens)
{
    const NetAddress a = NetAddress::V4(htonl(0xC0A80114));  // 192.168.1.20
    const NetAddress b = NetAddress::V4(htonl(0x0A000007));  // 10.0.0.7
    const NetAddress c = *ParseAddress("2001:db8::5");
    auto answer = std::make_shared<AddressAnswer>(AddressAnswer{{a, b}, 0});
    Options.Core.LocalAddressSource = [answer](std::vector<NetAddress>& list) {
        list = answer->Result == 0 ? answer->Addresses : std::vector<NetAddress>{};
        return answer->Result;
    };
    NewDialog();
    ASSERT_TRUE(WaitForPane(*Dialog));
    const std::string any = "All local IP's";
    ASSERT_EQ(BindItems(*Dialog), (std::vector<std::string>{any, "192.168.1.20", "10.0.0.7"}));
    BindListOf(*Dialog)->setCurrentIndex(2);

    // A new address comes first: the item picked stays picked in its new row.
    answer->Addresses = {c, a, b};
    OpenBindList(*Dialog);
    EXPECT_EQ(BindItems(*Dialog), (std::vector<std::string>{any, "2001:db8::5", "192.168.1.20", "10.0.0.7"}));
    EXPECT_EQ(BindListOf(*Dialog)->currentText().toStdString(), "10.0.0.7");

    // It has gone: the first row.
    answer->Addresses = {a};
    OpenBindList(*Dialog);
    EXPECT_EQ(BindItems(*Dialog), std::vector<std::string>{"192.168.1.20"});
    EXPECT_EQ(BindListOf(*Dialog)->currentIndex(), 0);

    // A failure is logged once however often it is met, and again after a success.
    const std::string error = "Error retrieving Local IP: WSAENETDOWN";
    answer->Result = WSAENETDOWN;
    OpenBindList(*Dialog);
    OpenBindList(*Dialog);
    EXPECT_TRUE(WaitForLog(*Dialog, error));
    EXPECT_EQ(BindItems(*Dialog), std::vector<std::string>{});
    answer->Result = 0;
    answer->Addresses = {a, b};
    OpenBindList(*Dialog);
    EXPECT_EQ(BindItems(*Dialog), (std::vector<std::string>{any, "192.168.1.20", "10.0.0.7"}));
    EXPECT_EQ(BindListOf(*Dialog)->currentIndex(), 0);
    answer->Result = WSAENETDOWN;
    OpenBindList(*Dialog);
    EXPECT_TRUE(WaitForLogCount(*Dialog, error, 2));
    WaitForTicks(3);
    EXPECT_EQ(Count(PaneText(*Dialog), error), 2u) << PaneText(*Dialog);
}

}  // namespace
