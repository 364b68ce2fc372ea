// The "to:" list in the real dialog: what it shows and selects as real peers come and go.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"

#include "core/TextHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>

using namespace TestPeers;

namespace {

using Items = std::vector<std::pair<std::string, uint32_t>>;

// What a server's list shows for these clients, in this order.
Items ServerItems(const std::vector<uint32_t>& sockets)
{
    Items items{{"All Clients", 0}};
    for (uint32_t socket : sockets)
        items.emplace_back(ClientText(socket), socket);
    return items;
}

class RecipientsTest : public LoopbackDialogFixture {
protected:
    bool WaitForItems(const Items& expected)
    {
        return QTest::qWaitFor([&] { return RecipientItems(*Dialog) == expected; }, 10000);
    }

};

TEST_F(RecipientsTest, AServersFirstClientIsListedUnderAllClientsWhichIsSelected)
{
    const uint16_t port = Listen();
    WaitForTicks(2);
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0) << "a server without clients lists nothing";

    const Client client = AddClient(port);
    ASSERT_NE(client.Socket, 0u);
    ASSERT_TRUE(WaitForItems(ServerItems({client.Socket})));
    EXPECT_EQ(RecipientListOf(*Dialog)->currentIndex(), 0);
    EXPECT_EQ(RecipientListOf(*Dialog)->currentText().toStdString(), "All Clients");
    // The item data is the server's own end of exactly this peer.
    EXPECT_EQ(RemotePort(int(client.Socket)), LocalPort(client.Peer.Get()));
}

// Clients K, L and M, accepted in this order; one row selected, then one change.
TEST_F(RecipientsTest, TheSelectionKeepsItsIndexThroughChanges)
{
    enum class Change { Connect, CloseK, CloseM, RebuildOnly };
    struct Case {
        const char* Name;
        int SelectedRow;
        Change What;
        const char* Expected;  // letters of the clients in list order; N is the new one
        int ExpectedRow;
    };
    const Case cases[] = {
        {"N connects while M is selected", 3, Change::Connect, "KLMN", 3},
        {"K leaves while selected: M takes its place", 1, Change::CloseK, "ML", 1},
        {"M leaves while selected: L is now last", 3, Change::CloseM, "KL", 2},
        {"a rebuild without change keeps the last client", 3, Change::RebuildOnly, "KLM", 3},
        {"a rebuild without change keeps All Clients", 0, Change::RebuildOnly, "KLM", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        NewDialog();
        const uint16_t port = Listen();
        Client k = AddClient(port);
        Client l = AddClient(port);
        Client m = AddClient(port);
        ASSERT_TRUE(WaitForItems(ServerItems({k.Socket, l.Socket, m.Socket})));
        PickListItem(*RecipientListOf(*Dialog), c.SelectedRow);
        ASSERT_EQ(RecipientListOf(*Dialog)->currentIndex(), c.SelectedRow);

        Client n;
        switch (c.What) {
        case Change::Connect:
            n = AddClient(port);
            break;
        case Change::CloseK:
            k.Peer.Reset();
            break;
        case Change::CloseM:
            m.Peer.Reset();
            break;
        case Change::RebuildOnly:
            Dialog->Core().NoteConnectionsChanged();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog->Core().ConnectionsChangePending(); }, 5000));
            break;
        }
        std::vector<uint32_t> expected;
        for (const char* letter = c.Expected; *letter != 0; ++letter)
            expected.push_back(*letter == 'K' ? k.Socket : *letter == 'L' ? l.Socket : *letter == 'M' ? m.Socket : n.Socket);
        ASSERT_TRUE(WaitForItems(ServerItems(expected))) << PaneText(*Dialog);
        WaitForTicks(2);
        EXPECT_EQ(RecipientItems(*Dialog), ServerItems(expected));
        EXPECT_EQ(RecipientListOf(*Dialog)->currentIndex(), c.ExpectedRow);
    }
}

TEST_F(RecipientsTest, AClientListsItsServerOnceTheConnectHasCompleted)
{
    // A listener whose backlog is full drops further connection requests, which keeps the
    // dialog's connect in progress until a place in the backlog is free.
    uint16_t port = 0;
    Fd listener = ListenOnLoopback(port, 0);
    ASSERT_TRUE(listener);
    Fd filler = ConnectToLoopback(port);
    ASSERT_TRUE(filler);
    Fd waiting(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_in address = LoopbackAddress(port);
    connect(waiting.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);

    SetField(*Dialog, "PortEdit", QString::number(port));
    Click(*Dialog, "ConnectButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "(waiting for FD_CONNECT)"));
    WaitForTicks(4);
    ASSERT_EQ(Dialog->Core().Engine().GetState(), uint32_t(StateClient)) << PaneText(*Dialog);
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0) << "a connect in progress lists nothing";

    // Free the backlog; the dialog's connect gets in at its next retry.
    std::vector<Fd> accepted;
    const auto connected = [&] {
        pollfd ready{listener.Get(), POLLIN, 0};
        if (poll(&ready, 1, 0) > 0)
            accepted.push_back(AcceptOne(listener));
        return RecipientListOf(*Dialog)->count() != 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(connected, 15000)) << PaneText(*Dialog);
    ASSERT_TRUE(WaitForLog(*Dialog, "Server (127.0.0.1) --> FD_CONNECT "));
    ASSERT_EQ(RecipientItems(*Dialog).size(), 1u);
    const auto [text, socket] = RecipientItems(*Dialog)[0];
    EXPECT_EQ(text, "Server (127.0.0.1)");
    EXPECT_EQ(RecipientListOf(*Dialog)->currentIndex(), 0);
    EXPECT_EQ(Dialog->Core().FormatPeer(socket), "Server (127.0.0.1)");
    // The item data is the dialog's end of a connection to the listener. The kernel may
    // have completed it in the backlog before the wait above took it out.
    const auto dialogsPort = LocalPort(int(socket));
    const auto accepts = [&] {
        pollfd ready{listener.Get(), POLLIN, 0};
        if (poll(&ready, 1, 0) > 0)
            accepted.push_back(AcceptOne(listener));
        return std::any_of(accepted.begin(), accepted.end(),
                           [dialogsPort](const Fd& peer) { return RemotePort(peer.Get()) == dialogsPort; });
    };
    EXPECT_TRUE(QTest::qWaitFor(accepts, 15000));
}

TEST_F(RecipientsTest, CloseSocketEmptiesTheListAtOnceAndForGood)
{
    const uint16_t port = Listen();
    const Client first = AddClient(port);
    const Client second = AddClient(port);
    ASSERT_TRUE(WaitForItems(ServerItems({first.Socket, second.Socket})));

    Click(*Dialog, "CloseButton");
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0) << "emptied by the command itself";
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));
    WaitForTicks(3);
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0);
    EXPECT_FALSE(Dialog->Core().ConnectionsChangePending());
}

TEST_F(RecipientsTest, AModeChangeWhileConnectedEmptiesTheListAtALaterTick)
{
    const uint16_t port = Listen();
    const Client client = AddClient(port);
    ASSERT_TRUE(WaitForItems(ServerItems({client.Socket})));

    ChooseMode(*Dialog, "Prefixed");
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(*Dialog)->count() == 0; }, 10000));
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));
    WaitForTicks(3);
    EXPECT_EQ(RecipientListOf(*Dialog)->count(), 0);
}

TEST_F(RecipientsTest, FormatPeerNamesThePeerByRoleAndSnapshot)
{
    EXPECT_EQ(Dialog->Core().FormatPeer(0x1A4), "Server (0.0.0.0)") << "nothing open";
    const uint16_t port = Listen();
    EXPECT_EQ(Dialog->Core().FormatPeer(0x1A4), "Client 1A4 (0.0.0.0)") << "not in the snapshot";
    const Client client = AddClient(port);
    EXPECT_EQ(Dialog->Core().FormatPeer(client.Socket), ClientText(client.Socket));
    EXPECT_EQ(Dialog->Core().FormatPeer(0x1A4), "Client 1A4 (0.0.0.0)");
}

// Up to 62 clients connect and leave (orderly or with a reset) in a seeded random order
// while the ticks rebuild the list; whenever things have settled, the list names exactly
// the peers the test holds open.
TEST_F(RecipientsTest, ThreadedListFollows62ClientsComingAndGoing)
{
    constexpr size_t MaxClients = 62;
    const uint16_t port = Listen();
    std::mt19937 random(20240613);
    struct Peer {
        Fd Connection;
    };
    std::vector<Peer> peers;

    const auto settled = [&] {
        if (Dialog->Core().ConnectionsChangePending() || Dialog->Core().Engine().GetSocketCount() != peers.size() + 1)
            return false;
        const Items items = RecipientItems(*Dialog);
        if (peers.empty())  // the last leaver's rebuild may still find the server connected
            return items.empty() || items == Items{{"All Clients", 0}};
        if (items.size() != peers.size() + 1 || items[0] != std::pair<std::string, uint32_t>("All Clients", 0))
            return false;
        std::multiset<uint16_t> listed, held;
        for (size_t i = 1; i < items.size(); ++i) {
            if (items[i].first != ClientText(items[i].second))
                return false;
            listed.insert(RemotePort(int(items[i].second)));
        }
        for (const Peer& peer : peers)
            held.insert(LocalPort(peer.Connection.Get()));
        return listed == held && Dialog->Core().Snapshot().Count() == peers.size();
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int rounds = 0;
    while (rounds < 3 || (std::chrono::steady_clock::now() < deadline && rounds < 30)) {
        // A place freed by a leaver counts only once the engine has removed it, after the
        // round: no connect is refused for the client limit.
        size_t places = MaxClients - peers.size();
        // The first round fills every place; later ones connect and leave at random.
        const int steps = rounds == 0 ? int(MaxClients) : 20 + int(random() % 60);
        for (int step = 0; step < steps; ++step) {
            if (places > 0 && (rounds == 0 || peers.empty() || random() % 100 < 55)) {
                Fd connection = ConnectToLoopback(port);
                ASSERT_TRUE(connection);
                peers.push_back({std::move(connection)});
                --places;
            } else if (!peers.empty()) {
                const size_t victim = random() % peers.size();
                // Some leave with a reset, also while they still wait in the backlog.
                if (random() % 3 == 0)
                    TestPeers::Reset(peers[victim].Connection);
                else
                    peers[victim].Connection.Reset();
                peers.erase(peers.begin() + std::ptrdiff_t(victim));
            }
            if (random() % 4 == 0)
                QTest::qWait(int(random() % 15));  // let ticks rebuild in the middle of changes
        }
        ASSERT_TRUE(QTest::qWaitFor(settled, 10000))
            << "round " << rounds << ": " << peers.size() << " peers, " << RecipientListOf(*Dialog)->count()
            << " items, engine count " << Dialog->Core().Engine().GetSocketCount() << "\n"
            << PaneText(*Dialog);
        WaitForTicks(2);
        ASSERT_TRUE(settled()) << "round " << rounds;
        if (rounds == 0) {
            EXPECT_EQ(RecipientListOf(*Dialog)->count(), int(MaxClients) + 1);
        }
        ++rounds;
    }
    EXPECT_EQ(PaneText(*Dialog).find(FormatError(WSAECONNREFUSED)), std::string::npos) << "no accept was refused";
}

}  // namespace
