// The "to:" list keeps the peer the user picked while that peer is connected, even when
// another one's leaving moves it to another row; Send then reaches that peer only.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include <string>

using namespace TestPeers;

namespace {

class RecipientSelectionTest : public LoopbackDialogFixture {
protected:
    // Sends the text to the selected recipient with the Send button.
    void Send(const std::string& text)
    {
        SetField(*Dialog, "TextEdit", QString::fromStdString(text));
        Click(*Dialog, "SendButton");
    }
};

TEST_F(RecipientSelectionTest, ThePickedPeerStaysSelectedWhenAnotherLeavesAndOnlyItGetsTheSend)
{
    const uint16_t port = Listen();
    Client a = AddClient(port);
    Client b = AddClient(port);
    Client c = AddClient(port);
    ASSERT_EQ(RecipientItems(*Dialog).size(), 4u);
    PickListItem(*RecipientListOf(*Dialog), 3);
    ASSERT_EQ(RecipientListOf(*Dialog)->currentData().toUInt(), c.Socket);

    a.Peer.Reset();
    // The engine moves C into A's place: All Clients, C, B.
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientItems(*Dialog).size() == 3u; }, 10000)) << PaneText(*Dialog);
    WaitForTicks(2);
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"All Clients", 0}, {ClientText(c.Socket), c.Socket}, {ClientText(b.Socket), b.Socket}};
    ASSERT_EQ(RecipientItems(*Dialog), expected);
    EXPECT_EQ(RecipientListOf(*Dialog)->currentData().toUInt(), c.Socket);
    EXPECT_EQ(RecipientListOf(*Dialog)->currentText().toStdString(), ClientText(c.Socket));

    Send("for C");
    EXPECT_EQ(ReceiveUpTo(c.Peer.Get(), 5), "for C");
    EXPECT_EQ(ReceiveUpTo(b.Peer.Get(), 1, std::chrono::milliseconds(300)), "") << "B was not picked";
}

TEST_F(RecipientSelectionTest, WhenThePickedPeerItselfLeavesTheSelectionKeepsItsRow)
{
    struct Case {
        const char* Name;
        int PickedRow;  // of All Clients, A, B, C
        int ExpectedRow;
    };
    const Case cases[] = {
        {"A picked: C moves into its row", 1, 1},
        {"C picked: its row is past the end, B is last", 3, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        NewDialog();
        const uint16_t port = Listen();
        Client clients[3] = {AddClient(port), AddClient(port), AddClient(port)};
        ASSERT_EQ(RecipientItems(*Dialog).size(), 4u);
        PickListItem(*RecipientListOf(*Dialog), k.PickedRow);
        clients[k.PickedRow - 1].Peer.Reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientItems(*Dialog).size() == 3u; }, 10000));
        WaitForTicks(2);
        EXPECT_EQ(RecipientListOf(*Dialog)->currentIndex(), k.ExpectedRow);

        const uint32_t selected = RecipientListOf(*Dialog)->currentData().toUInt();
        Send("picked");
        for (Client& client : clients) {
            if (!client.Peer)
                continue;
            const bool chosen = client.Socket == selected;
            EXPECT_EQ(ReceiveUpTo(client.Peer.Get(), 6, std::chrono::milliseconds(chosen ? 10000 : 300)),
                      chosen ? "picked" : "");
        }
    }
}

}  // namespace
