// The "to:" list keeps the peer the user picked while that peer is connected, even when
// another one's leaving moves it to another row; Send then reaches that peer only, and
// never a newcomer that the system gave the picked peer's socket handle.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include "core/TextHelpers.h"

#include <QPushButton>

#include <string>
#include <vector>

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

// The picked client leaves and a newcomer gets its descriptor before the next tick
// rebuilds the list: a Send then fails as to a socket that is gone, and the newcomer gets
// nothing. The rebuild treats the picked client as gone, not as the newcomer.
TEST_F(RecipientSelectionTest, ANewcomerUnderAGoneClientsHandleGetsNothingSentToThatClient)
{
    struct Case {
        const char* Name;
        int PickedRow;  // of All Clients, A, X, B
        bool OthersGetIt;
        int RowAfterRebuild;  // of All Clients, A, B, newcomer
    };
    const Case cases[] = {
        {"X picked", 2, false, 2},
        {"All Clients picked", 0, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        NewDialog();
        const uint16_t port = Listen();
        Client a = AddClient(port);
        Client x = AddClient(port);
        Client b = AddClient(port);
        ASSERT_EQ(RecipientItems(*Dialog).size(), 4u);
        PickListItem(*RecipientListOf(*Dialog), k.PickedRow);

        // Without the event loop from here to the Send, so that no tick rebuilds the list.
        x.Peer.Reset();
        ASSERT_TRUE(WaitUntil([&] { return Dialog->Core().Engine().GetSocketCount() == 3; })) << "X removed";
        Fd newcomer = ConnectToLoopback(port);
        std::vector<ListedSocket> listed;
        ASSERT_TRUE(WaitUntil([&] { return Dialog->Core().Engine().ListConnections(listed) == 0 && listed.size() == 3; }));
        ASSERT_EQ(listed[2].Socket, x.Socket) << "the newcomer has X's descriptor";
        ASSERT_EQ(RecipientItems(*Dialog).size(), 4u) << "the list still shows X";
        SetField(*Dialog, "TextEdit", QStringLiteral("for X"));
        Child<QPushButton>(*Dialog, "SendButton")->click();

        const std::string failed = "Sending 5 Bytes to " + ClientText(x.Socket) + ": 'for X'\n -> Error " +
                                   FormatError(WSA_INVALID_PARAMETER) + "\n";
        ASSERT_TRUE(WaitForLog(*Dialog, failed)) << PaneText(*Dialog);
        for (Client* other : {&a, &b})
            EXPECT_EQ(ReceiveUpTo(other->Peer.Get(), 5, std::chrono::milliseconds(k.OthersGetIt ? 10000 : 300)),
                      k.OthersGetIt ? "for X" : "");
        EXPECT_EQ(ReceiveUpTo(newcomer.Get(), 1, std::chrono::milliseconds(300)), "") << "the newcomer was not picked";

        // B has moved into X's place, the newcomer comes last.
        const std::vector<std::pair<std::string, uint32_t>> rebuilt = {
            {"All Clients", 0}, {ClientText(a.Socket), a.Socket}, {ClientText(b.Socket), b.Socket},
            {ClientText(x.Socket), x.Socket}};
        ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientItems(*Dialog) == rebuilt; }, 10000));
        WaitForTicks(2);
        EXPECT_EQ(RecipientListOf(*Dialog)->currentIndex(), k.RowAfterRebuild);
        EXPECT_EQ(PaneText(*Dialog).find("Socket(s) closed."), std::string::npos) << "only X's send failed";
    }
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
