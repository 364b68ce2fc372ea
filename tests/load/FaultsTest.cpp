// Faults in the middle of heavy traffic: a peer that resets while a remainder is pending,
// a peer that never reads, the window closed or the mode changed during a flood, and
// "Close Socket" pressed again and again. Nothing may crash, hang or be lost, and the
// window keeps handling its timer.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "tests/support/LoadHelpers.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

using namespace TestPeers;

namespace {

// A text as long as the "Text" edit takes, that shows where each copy starts and ends.
std::string LargeText()
{
    std::string text(32000, ' ');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    text.front() = '<';
    text.back() = '>';
    return text;
}

const QString ModeNames[] = {QStringLiteral("Normal"), QStringLiteral("Prefixed"), QStringLiteral("Telnet")};
const char* const ReceivedMarkers[] = {"Received: '", "Received entire datablock (", "Received entire line: '"};

class FaultsTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        UseAddresses({Loopback()}, 0);
    }
    static void Listen(DemoDialog& dialog, uint16_t port)
    {
        const size_t before = Count(PaneText(dialog), "Maximum idle time per client");
        SetField(dialog, "PortEdit", QString::number(port));
        Click(dialog, "ListenButton");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return Count(PaneText(dialog), "Maximum idle time per client") > before; }, 10000));
    }
    // A client of the dialog's server, once the "to:" list shows it.
    static Fd ListedClient(DemoDialog& dialog, Fd client)
    {
        EXPECT_TRUE(client);
        EXPECT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(dialog)->count() >= 2; }, 10000));
        return client;
    }
    static void ClickSend(DemoDialog& dialog, const std::string& text)
    {
        SetField(dialog, "TextEdit", QString::fromStdString(text));
        Click(dialog, "SendButton");
    }
    // The server still serves: a new client gets what the user sends to it.
    static void ExpectServing(DemoDialog& dialog, uint16_t port)
    {
        Fd client = ListedClient(dialog, ConnectToLoopback(port));
        ClickSend(dialog, "still serving");
        EXPECT_EQ(ReceiveUpTo(client.Get(), 13), "still serving");
    }
};

// Whether a write event has sent a piece of a remainder (a count other than 0).
bool SomeRemainderSent(const std::string& pane)
{
    static const std::string Line = " --> FD_WRITE  ";
    for (size_t at = pane.find(Line); at != std::string::npos; at = pane.find(Line, at + 1))
        if (at + Line.size() < pane.size() && pane[at + Line.size()] != '0')
            return true;
    return false;
}

// The server sends large texts to a client that reads nothing, or a part, and then
// resets while the engine holds a remainder for it; with and without the user going on
// clicking Send right through the reset. The server goes on serving, or, when a click hit
// the dead connection, closes everything in the documented way and can listen again.
TEST_F(FaultsTest, WorkerSurvivesAResetInTheMiddleOfAPendingRemainder)
{
    struct Case {
        bool ReadsAPart;
        bool KeepClicking;
    };
    int round = 0;
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        ++round;
        SCOPED_TRACE(testing::Message() << "reads a part " << c.ReadsAPart << ", keeps clicking " << c.KeepClicking);
        DemoDialog dialog(Options);
        dialog.show();
        const uint16_t port = FreePort();
        Listen(dialog, port);
        Fd client = ListedClient(dialog, ConnectSmallWindow(port));

        // Texts until one could only be started and the next ones are refused.
        const std::string text = LargeText();
        auto clickUntilRefused = [&] {
            const size_t before = Count(PaneText(dialog), "WSA_IO_PENDING");
            for (int clicks = 0; clicks < 2000 && Count(PaneText(dialog), "WSA_IO_PENDING") == before; ++clicks) {
                ClickSend(dialog, text);
                QTest::qWait(2);
            }
            ASSERT_GT(Count(PaneText(dialog), "WSA_IO_PENDING"), before);
        };
        clickUntilRefused();
        ASSERT_NE(PaneText(dialog).find("WSAEWOULDBLOCK"), std::string::npos);
        if (c.ReadsAPart) {
            // Write events send pieces of the remainder while the client reads; then it
            // stops reading and the next texts leave a new remainder.
            std::string part;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    part += ReceiveUpTo(client.Get(), 65536, std::chrono::milliseconds(20));
                    return SomeRemainderSent(PaneText(dialog));
                },
                20000));
            std::string texts;
            while (texts.size() < part.size())
                texts += text;
            EXPECT_TRUE(part == texts.substr(0, part.size())) << "whole texts, in order";
            clickUntilRefused();
        }
        Reset(client);
        {
            const HangGuard guard("the reset during a remainder", std::chrono::seconds(60));
            QElapsedTimer clicking;
            clicking.start();
            while (c.KeepClicking && clicking.elapsed() < 1000) {
                ClickSend(dialog, text);
                QTest::qWait(20);
            }
            // The worker has noticed: only the listener is left, or a click hit the dead
            // connection and everything was closed.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return (dialog.Core().Engine().GetSocketCount() == 1 && RecipientListOf(dialog)->count() <= 1) ||
                           (dialog.Core().Engine().GetSocketCount() == 0 &&
                            PaneText(dialog).find("Stop Listening.") != std::string::npos);
                },
                20000));
        }
        WaitForTicks(3);
        const std::string pane = PaneText(dialog);
        if (!c.KeepClicking) {
            EXPECT_EQ(Count(pane, "Stop Listening."), 0u) << "a reset is no reason to stop serving";
            EXPECT_EQ(Count(pane, "Socket(s) closed."), 0u);
        }
        if (pane.find("Stop Listening.") != std::string::npos) {
            // Only a click that hit the dead connection closes everything, and it says so.
            const size_t error = pane.find(" -> Error ");
            ASSERT_NE(error, std::string::npos) << pane.substr(pane.size() > 4000 ? pane.size() - 4000 : 0);
            EXPECT_LT(error, pane.find("Socket(s) closed."));
            RecordProperty("closed_by_a_click_in_round_" + std::to_string(round), 1);
            Listen(dialog, port);
        }
        ExpectServing(dialog, port);
    }
}

// A client that never reads while the user goes on clicking Send: the first text that
// does not fit is started (10035), every later one refused whole (997) while that
// remainder waits; the window keeps ticking; and once the client reads, exactly the
// texts that were not refused arrive, whole and in order.
TEST_F(FaultsTest, WorkerKeepsAPeerThatNeverReadsAndTheWindowKeepsTicking)
{
    DemoDialog dialog(Options);
    dialog.show();
    const uint16_t port = FreePort();
    Listen(dialog, port);
    Fd client = ListedClient(dialog, ConnectSmallWindow(port));
    const std::string text = LargeText();

    constexpr int Clicks = 400;
    qint64 longestGap = 0;
    {
        const HangGuard guard("clicking Send at a peer that never reads", std::chrono::seconds(120));
        TickProbe probe;
        for (int i = 0; i < Clicks; ++i) {
            ClickSend(dialog, text);
            QTest::qWait(2);
        }
        EXPECT_TRUE(WaitForLogCount(dialog, "Sending 32000 Bytes to Client ", Clicks, 60000));
        WaitForTicks(3);  // the lines that followed the last one
        longestGap = probe.LongestGapMs();
    }
    RecordProperty("longest_tick_gap_ms", int(longestGap));
    EXPECT_LT(longestGap, WindowHangMs) << "the window hung";

    const std::string pane = PaneText(dialog);
    const size_t sent = Count(pane, "Sending 32000 Bytes to Client ");
    const size_t refused = Count(pane, "WSA_IO_PENDING -> Error: A previous Send operation is still pending.");
    EXPECT_EQ(sent, size_t(Clicks));
    const size_t started = pane.find("WSAEWOULDBLOCK -> The data will be send after the next FD_WRITE event.");
    ASSERT_NE(started, std::string::npos);
    EXPECT_LT(started, pane.find("WSA_IO_PENDING")) << "a text is started before any is refused";
    EXPECT_GE(refused, size_t(Clicks / 2));
    EXPECT_EQ(Count(pane, " -> Error "), 0u);
    EXPECT_EQ(Count(pane, "Socket(s) closed."), 0u);
    EXPECT_EQ(dialog.Core().Engine().GetSocketCount(), 2u);

    std::string expected;
    for (size_t i = 0; i < sent - refused; ++i)
        expected += text;
    const std::string received = ReceiveUpTo(client.Get(), expected.size(), std::chrono::seconds(30));
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "whole texts, none refused, none lost";
    EXPECT_TRUE(ReceiveUpTo(client.Get(), 1, std::chrono::milliseconds(200)).empty()) << "and nothing more";
}

enum class WayOut { CloseBox, Escape, Destruction };

// The window ends in each way while a peer floods it and the worker may be waiting for
// the log to be flushed: the worker ends, the dialog goes, the peer's sends fail, and
// nothing hangs. Several rounds each, since the moment matters.
TEST_F(FaultsTest, WorkerEndsWhenTheWindowEndsInAFlood)
{
    std::mt19937 random(4711);
    for (const WayOut way : {WayOut::CloseBox, WayOut::Escape, WayOut::Destruction}) {
        for (int round = 0; round < 3; ++round) {
            const int mode = round;
            SCOPED_TRACE(testing::Message() << "way " << int(way) << ", mode " << mode);
            auto dialog = std::make_unique<DemoDialog>(Options);
            dialog->show();
            if (mode != 0)
                ChooseMode(*dialog, ModeNames[mode]);
            const uint16_t port = FreePort();
            Listen(*dialog, port);
            Flooder flood(ConnectToLoopback(port), FloodBatches(mode));
            ASSERT_TRUE(flood.Connected());
            ASSERT_TRUE(WaitForLog(*dialog, ReceivedMarkers[mode]));
            QTest::qWait(std::uniform_int_distribution<int>(0, 400)(random));

            const HangGuard guard("ending the window in a flood", std::chrono::seconds(60));
            switch (way) {
            case WayOut::CloseBox:
                dialog->close();
                break;
            case WayOut::Escape:
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
                break;
            case WayOut::Destruction:
                break;
            }
            if (way != WayOut::Destruction) {
                EXPECT_FALSE(dialog->isVisible());
                EXPECT_TRUE(dialog->Core().IsShuttingDown());
                EXPECT_EQ(dialog->Core().Engine().GetSocketCount(), 0u) << "the engine closes with the window";
            }
            dialog.reset();
            EXPECT_TRUE(flood.WaitUntilRefused(std::chrono::seconds(20))) << "the connection went with the window";
            flood.Join();
        }
    }
}

// A change of the demo mode while a peer floods the server, from each mode to the next:
// the pane is emptied, the engine closed without "Socket(s) closed.", the worker ends with
// "Stop Listening.", and a server started afterwards frames in the new mode.
TEST_F(FaultsTest, WorkerEndsWithStopListeningOnAModeChangeInAFlood)
{
    for (int from = 0; from < 3; ++from) {
        const int to = (from + 1) % 3;
        SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
        DemoDialog dialog(Options);
        dialog.show();
        if (from != 0)
            ChooseMode(dialog, ModeNames[from]);
        const uint16_t port = FreePort();
        Listen(dialog, port);
        Flooder flood(ConnectToLoopback(port), FloodBatches(from));
        ASSERT_TRUE(flood.Connected());
        ASSERT_TRUE(WaitForLog(dialog, ReceivedMarkers[from]));
        QTest::qWait(200);

        // A line of the test's own marks what the pane held before the change.
        const QString marker = QStringLiteral("--- before the change ---");
        LogEditOf(dialog)->appendPlainText(marker);
        {
            const HangGuard guard("a mode change in a flood", std::chrono::seconds(60));
            ChooseMode(dialog, ModeNames[to]);
            EXPECT_EQ(int(dialog.Core().Mode()), to);
            EXPECT_TRUE(flood.WaitUntilRefused(std::chrono::seconds(20))) << "the change closed the connection";
            ASSERT_TRUE(WaitForLog(dialog, "Stop Listening.", 30000));
        }
        flood.Join();
        WaitForTicks(3);
        const std::string pane = PaneText(dialog);
        EXPECT_EQ(pane.find(marker.toStdString()), std::string::npos) << "the pane was emptied";
        EXPECT_EQ(Count(pane, "Socket(s) closed."), 0u) << "the engine's own close, not Close Socket";
        EXPECT_EQ(dialog.Core().Engine().GetSocketCount(), 0u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(dialog)->count() == 0; }, 5000));
        EXPECT_EQ(dialog.windowTitle().toStdString(), DemoDialog::WindowTitle);

        // The next server frames in the new mode.
        Listen(dialog, port);
        Fd client = ListedClient(dialog, ConnectToLoopback(port));
        ASSERT_TRUE(SendAll(client.Get(), FloodMessage(to, 7)));
        ASSERT_TRUE(WaitForLog(dialog, to == 0 ? "Received: '#00000007;'"
                                        : to == 1 ? "Received entire datablock (1024 Bytes): 'B0000007"
                                                  : "Received entire line: 'L0000007"));
    }
}

// "Close Socket" every 20 ms for 5 s, with "Server: Listen" pressed again between the
// closes and now and then a second "Close Socket", while clients keep connecting. Every
// Listen succeeds, every close is followed by its worker's last line before the next
// Listen, and the second presses find nothing open.
TEST_F(FaultsTest, WorkerRestartsCleanlyWhenCloseSocketIsPressedAgainAndAgain)
{
    DemoDialog dialog(Options);
    dialog.show();
    const uint16_t port = FreePort();
    Listen(dialog, port);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> connected{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            std::mt19937 random(uint32_t(100 + c));
            while (!stop.load()) {
                Fd client = ConnectToLoopback(port);
                if (!client) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                connected.fetch_add(1);
                SendAll(client.Get(), "knock\n");
                // Leave at once, after a moment, or when the server closes.
                ReceiveUpTo(client.Get(), 1, std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(random)));
                if (random() % 2)
                    Reset(client);
            }
        });

    // The pane is collected and emptied as the test goes, so that nothing is dropped.
    std::string log;
    auto harvest = [&] {
        log += PaneText(dialog);
        Click(dialog, "ClearButton");
    };

    std::mt19937 random(99);
    int cycles = 0, secondPresses = 0;
    {
        const HangGuard guard("Close Socket again and again", std::chrono::seconds(120));
        QElapsedTimer running;
        running.start();
        while (running.elapsed() < 5000) {
            QTest::qWait(std::uniform_int_distribution<int>(5, 15)(random));
            Click(dialog, "CloseButton");
            if (random() % 3 == 0) {
                Click(dialog, "CloseButton");
                ++secondPresses;
            }
            QTest::qWait(std::uniform_int_distribution<int>(5, 15)(random));
            harvest();
            Click(dialog, "ListenButton");
            ++cycles;
        }
        Click(dialog, "CloseButton");
        stop.store(true);
        for (std::thread& client : clients)
            client.join();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                harvest();
                return Count(log, "Stop Listening.") + Count(log, "Connection abandoned.") == size_t(cycles + 1);
            },
            20000))
            << cycles << " cycles";
    }
    WaitForTicks(3);
    harvest();
    RecordProperty("cycles", cycles);
    RecordProperty("connections", int(connected.load()));

    EXPECT_EQ(Count(log, "Listening ("), size_t(cycles + 1));
    EXPECT_EQ(Count(log, "Socket(s) closed."), size_t(cycles + 1));
    EXPECT_EQ(Count(log, "No Socket open!"), size_t(secondPresses));
    EXPECT_EQ(Count(log, "Listen Error"), 0u);
    EXPECT_EQ(Count(log, "Socket already in use!"), 0u);
    EXPECT_GT(Count(log, "FD_ACCEPT"), 0u) << "clients came in between";

    // Listening, its close, its worker's last line: in this order, cycle after cycle.
    std::string order;
    size_t at = 0;
    for (size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        if (line.rfind("Listening (", 0) == 0)
            order += 'L';
        else if (line == "Socket(s) closed.")
            order += 'C';
        else if (line == "Stop Listening." || line == "Connection abandoned.")
            order += 'F';
    }
    std::string expected;
    for (int i = 0; i <= cycles; ++i)
        expected += "LCF";
    EXPECT_EQ(order, expected);

    EXPECT_EQ(dialog.Core().Engine().GetSocketCount(), 0u);
    EXPECT_EQ(RecipientListOf(dialog)->count(), 0);
    EXPECT_EQ(dialog.windowTitle().toStdString(), DemoDialog::WindowTitle);
}

}  // namespace
