// Unfinished messages under load: 62 clients that each keep most of a 64 MiB line open
// stay within the total budget, and a long line in Telnet mode costs what its bytes cost.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "tests/support/LoadHelpers.h"

#include "core/ReceiveBudget.h"
#include "core/ReceiveFraming.h"

#include <QElapsedTimer>

#include <memory>
#include <thread>
#include <vector>

using namespace TestPeers;

namespace {

// Instrumented builds walk the same paths on less; their timing and memory mean little.
constexpr uint32_t LineBytes = Instrumented ? 8u << 20 : MaxMessageBytes - 16;
constexpr bool Measure = !Instrumented;

}  // namespace

class UnfinishedMessagesTest : public LoopbackDialogFixture {
protected:
    uint16_t ListenInTelnetMode()
    {
        ChooseMode(*Dialog, QStringLiteral("Telnet"));
        return Listen();
    }
};

TEST_F(UnfinishedMessagesTest, SixtyTwoOpenLinesStayWithinTheBudget)
{
    const uint16_t port = ListenInTelnetMode();
    const std::string line(LineBytes, 'x');  // no line feed
    std::vector<Client> clients;
    for (int i = 0; i < 62; ++i)
        clients.push_back(AddClient(port));
    const uint64_t before = ProcessStatusBytes("VmRSS:");

    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (Client& client : clients)
        senders.emplace_back([&, descriptor = client.Peer.Get()] { sent += SendAll(descriptor, line) ? 1 : 0; });
    const HangGuard guard("the 62 open lines", std::chrono::seconds(600));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.load() == 62; }, 550000));
    for (std::thread& sender : senders)
        sender.join();
    // The last client's line comes to an end and a short one follows: that connection is
    // still served, whatever was discarded of it before.
    ASSERT_TRUE(SendAll(clients.back().Peer.Get(), "\nping\n"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received entire line: 'ping'", 120000));

    const std::string pane = PaneText(*Dialog);
    const std::string discarded =
        " Bytes in RecvMemory discarded: all connections together would keep more than " +
        std::to_string(MaxUnfinishedBytes) + " Bytes unfinished.";
    EXPECT_GT(Count(pane, discarded), 0u);
    EXPECT_EQ(pane.find("Stop Listening."), std::string::npos);
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), 63u);
    if (Measure) {
        const uint64_t peak = ProcessStatusBytes("VmHWM:");
        EXPECT_LT(peak, before + MaxUnfinishedBytes + (96u << 20))
            << "peak " << (peak >> 20) << " MiB, before the lines " << (before >> 20) << " MiB";
    }
}

// One line of 64 MiB against 64 MiB of 1 KiB lines, each shown as empty (it begins with a
// zero byte) so that the log costs little in both. Searching the whole unfinished line on
// every read makes the long line cost tens of times as much.
TEST_F(UnfinishedMessagesTest, ALongLineCostsWhatItsBytesCost)
{
    const uint16_t port = ListenInTelnetMode();
    std::string longLine(LineBytes, 'y');
    longLine += "\nEND1\n";
    std::string shortLines;
    shortLines.reserve(LineBytes + 1024);
    while (shortLines.size() < LineBytes)
        shortLines += std::string(1, '\0') + std::string(1022, 's') + "\n";
    shortLines += "END2\n";

    const auto timed = [&](const std::string& data, const char* end) {
        Client client = AddClient(port);
        QElapsedTimer timer;
        timer.start();
        std::thread sender([&] { SendAll(client.Peer.Get(), data); });
        const bool done = WaitForLog(*Dialog, std::string("Received entire line: '") + end + "'", 300000);
        sender.join();
        EXPECT_TRUE(done) << end;
        return timer.elapsed();
    };
    const qint64 shortMs = timed(shortLines, "END2");
    const qint64 longMs = timed(longLine, "END1");
    if (Measure) {
        EXPECT_LT(longMs, 3 * shortMs + 200) << "long line " << longMs << " ms, short lines " << shortMs << " ms";
    }
    std::printf("long line %lld ms, short lines %lld ms\n", static_cast<long long>(longMs),
                static_cast<long long>(shortMs));
}
