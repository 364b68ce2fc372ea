// Clients come and go in random order for a while and end in every way a connection can
// end: an orderly close, a reset, or silence until the idle limit closes them. Meanwhile
// the window rebuilds its "to:" list and the user sends to "All Clients". Afterwards the
// program holds what it held before (its descriptors, about its memory, the listener
// alone), and every line that a client sent on a connection the server did not cut short
// reached the log exactly once.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "tests/support/LoadHelpers.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace TestPeers;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Instrumented builds run the same churn for less time; their memory says little.
constexpr auto SoakTime = Instrumented ? 20s : 100s;
constexpr bool MeasureMemory = !Instrumented;

constexpr int Slots = 62;  // as many clients as the server takes
constexpr int32_t IdleSeconds = 2;
constexpr uint32_t Seed = 20240611;
constexpr auto SendPeriod = 200ms;
// A send counts as activity for every client it reaches, so the sends to all clients
// pause for longer than the idle limit now and then: the silent clients go in the pauses.
constexpr auto SendingPhase = 3s;
constexpr auto QuietPhase = 3s;
constexpr uint64_t MemoryMargin = 64ull << 20;

// The process's open descriptors, each as its number and what it refers to. Qt's pool
// threads (the raster engine spreads large paints over them) hold an event descriptor
// each while they live; they are ended first, as they would end after their idle time.
std::map<int, std::string> OpenDescriptors()
{
    QThreadPool::globalInstance()->waitForDone();
    std::map<int, std::string> open;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open[std::stoi(entry.path().filename().string())] = std::filesystem::read_symlink(entry.path(), ignored).string();
    return open;
}

std::string Describe(const std::map<int, std::string>& descriptors)
{
    std::string text;
    for (const auto& [number, target] : descriptors)
        text += std::to_string(number) + " -> " + target + "\n";
    return text;
}

// How a client leaves a connection: it closes, it resets, or it falls silent until the
// idle limit closes the connection.
enum class Leaving { ByClosing, ByReset, BySilence };

// One connection of one client, as the client saw it.
struct Connection {
    Clock::time_point Opened;
    Clock::time_point Ended;
    std::vector<std::string> Lines;  // sent, in order, without their line feed
    // Ended by the client's own close or by the idle limit, and then by the server's
    // orderly close: the server has read everything the client sent.
    bool Complete = false;
    bool InboundWhole = true;  // what the server sent is a run of whole texts, in order
    uint32_t InboundTexts = 0;
};

struct SlotResult {
    std::vector<Connection> Connections;
    uint32_t Refused = 0;      // the server did not listen at that moment
    uint32_t CutShort = 0;     // the server ended the connection first
    uint32_t SilentStuck = 0;  // a silent client that nothing closed in time
};

// The texts the user sends are "S" and six digits, each with a line feed: whole ones,
// numbers rising, and at most the start of one more at the end.
bool WholeTexts(const std::string& inbound, uint32_t& texts)
{
    auto isText = [](const std::string& text, size_t length) {
        if (length == 0 || text[0] != 'S')
            return false;
        return std::all_of(text.begin() + 1, text.begin() + long(length), ::isdigit);
    };
    long last = -1;
    size_t at = 0;
    for (size_t end; (end = inbound.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string text = inbound.substr(at, end - at);
        if (text.size() != 7 || !isText(text, 7))
            return false;
        const long number = std::stol(text.substr(1));
        if (number <= last)
            return false;
        last = number;
        ++texts;
    }
    const std::string tail = inbound.substr(at);
    return tail.empty() || (tail.size() < 8 && isText(tail, tail.size()));
}

// Reads what arrives within `wait`. False when the server has ended the connection.
bool ReadFor(int descriptor, std::string& inbound, Clock::duration wait)
{
    pollfd ready{descriptor, POLLIN, 0};
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    if (poll(&ready, 1, int(std::max<long long>(0, milliseconds))) <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
        inbound.append(buffer, size_t(got));
        return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

// How a connection ended as its client read it.
enum class SeenEnd { OrderlyClose, Reset, NothingInTime };

// Reads until the server closes.
SeenEnd ReadToEnd(int descriptor, std::string& inbound, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0)
            continue;
        const ssize_t got = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            inbound.append(buffer, size_t(got));
        else if (got == 0)
            return SeenEnd::OrderlyClose;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return SeenEnd::Reset;
    }
    return SeenEnd::NothingInTime;
}

// One client place: connect, send lines now and then while reading whatever arrives,
// leave in a way chosen at random, pause, and again, until told to stop.
void RunSlot(int slot, uint16_t port, const std::atomic<bool>& stop, SlotResult& result)
{
    std::mt19937 random(Seed + uint32_t(slot));
    auto between = [&random](int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
    };
    std::this_thread::sleep_for(between(0, 1000));
    for (uint32_t number = 0; !stop.load(); ++number) {
        Connection connection;
        connection.Opened = Clock::now();
        Fd peer = ConnectToLoopback(port);
        if (!peer) {
            ++result.Refused;
            std::this_thread::sleep_for(between(20, 100));
            continue;
        }
        const auto leaving = Leaving(std::uniform_int_distribution<int>(0, 2)(random));
        std::string inbound;
        bool cut = false;
        const auto leaveAt = Clock::now() + between(100, 1500);
        auto sendAt = Clock::now() + between(0, 300);
        while (!cut && !stop.load() && Clock::now() < leaveAt) {
            if (Clock::now() >= sendAt) {
                char line[48];
                std::snprintf(line, sizeof line, "p%d-%u-%zu", slot, number, connection.Lines.size());
                if (!SendAll(peer.Get(), std::string(line) + "\n")) {
                    cut = true;
                    break;
                }
                connection.Lines.push_back(line);
                sendAt = Clock::now() + between(20, 300);
            }
            cut = !ReadFor(peer.Get(), inbound, std::min(sendAt, leaveAt) - Clock::now());
        }
        if (cut) {
            ++result.CutShort;
        } else {
            switch (leaving) {
            case Leaving::ByClosing:
                shutdown(peer.Get(), SHUT_WR);
                connection.Complete = ReadToEnd(peer.Get(), inbound, 20s) == SeenEnd::OrderlyClose;
                break;
            case Leaving::ByReset:
                Reset(peer);
                break;
            case Leaving::BySilence: {
                const SeenEnd end = ReadToEnd(peer.Get(), inbound, 30s);
                connection.Complete = end == SeenEnd::OrderlyClose;
                result.SilentStuck += end == SeenEnd::NothingInTime ? 1 : 0;
                break;
            }
            }
        }
        connection.Ended = Clock::now();
        connection.InboundWhole = WholeTexts(inbound, connection.InboundTexts);
        result.Connections.push_back(std::move(connection));
        peer.Reset();
        std::this_thread::sleep_for(between(0, 200));
    }
}

// What the pane has shown, collected and the pane emptied as the soak goes, so that the
// pane's own limit drops nothing.
class PaneHarvest {
public:
    void Take(DemoDialog& dialog)
    {
        const std::string text = PaneText(dialog);
        Click(dialog, "ClearButton");
        size_t at = 0;
        for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            Scan(text.substr(at, end - at));
    }

    std::unordered_map<std::string, int> ClientLines;  // each "Received entire line" text
    int Timeouts = 0;
    int WorkerEnds = 0;  // "Stop Listening.", or the client role's line for a worker that came late
    int HardSendErrors = 0;
    int ProcessEventErrors = 0;
    int Sends = 0;
    int ListenErrors = 0;
    int InUse = 0;

private:
    void Scan(const std::string& line)
    {
        static const std::string Received = "Received entire line: '";
        if (line.rfind(Received, 0) == 0 && line.size() > Received.size() && line.back() == '\'') {
            ++ClientLines[line.substr(Received.size(), line.size() - Received.size() - 1)];
            return;
        }
        Timeouts += line.find("FD_TIMEOUT") != std::string::npos;
        WorkerEnds += line == "Stop Listening." || line == "Connection abandoned.";
        HardSendErrors += line.rfind(" -> Error ", 0) == 0;
        ProcessEventErrors += line.rfind("ProcessEvent Error ", 0) == 0;
        Sends += line.rfind("Sending ", 0) == 0;
        ListenErrors += line.rfind("Listen Error", 0) == 0;
        InUse += line == "Socket already in use!";
    }
};

class ChurnSoakTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        UseAddresses({Loopback()}, 0);
        Options.Core.ServerIdleSeconds = IdleSeconds;
    }
};

TEST_F(ChurnSoakTest, ClientsComeAndGoAndTheProgramEndsAsItBegan)
{
    const HangGuard guard("the churn soak", std::chrono::duration_cast<std::chrono::seconds>(SoakTime) + 300s);
    DemoDialog dialog(Options);
    dialog.show();
    ChooseMode(dialog, QStringLiteral("Telnet"));  // lines: every client line is one entry
    const uint16_t port = FreePort();
    auto listen = [&] {
        SetField(dialog, "PortEdit", QString::number(port));
        Click(dialog, "ListenButton");
    };
    listen();
    ASSERT_TRUE(WaitForLog(dialog, "Maximum idle time per client: 2 seconds"));

    // A first client comes, talks both ways and goes, so that whatever the program sets
    // up on first use is there before the measuring starts.
    uint32_t textNumber = 0;
    auto sendToAllClients = [&] {
        char text[16];
        std::snprintf(text, sizeof text, "S%06u\\n", textNumber++);
        SetField(dialog, "TextEdit", QString::fromLatin1(text));
        Click(dialog, "SendButton");
    };
    {
        Fd client = ConnectToLoopback(port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientListOf(dialog)->count() == 2; }, 10000));
        ASSERT_TRUE(SendAll(client.Get(), "warm-up\n"));
        ASSERT_TRUE(WaitForLog(dialog, "Received entire line: 'warm-up'"));
        sendToAllClients();
        EXPECT_EQ(ReceiveUpTo(client.Get(), 8), "S000000\n");
        shutdown(client.Get(), SHUT_WR);
        std::string rest;
        EXPECT_EQ(ReadToEnd(client.Get(), rest, 10s), SeenEnd::OrderlyClose);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialog.Core().Engine().GetSocketCount() == 1 && RecipientListOf(dialog)->count() <= 1; }, 10000));
    WaitForTicks(3);
    Click(dialog, "ClearButton");
    WaitForTicks(2);
    const auto descriptorsBefore = OpenDescriptors();
    const uint64_t memoryBefore = ProcessStatusBytes("VmRSS:");

    // The churn.
    std::atomic<bool> stop{false};
    std::atomic<int> running{Slots};
    std::vector<SlotResult> results(Slots);
    std::vector<std::thread> clients;
    for (int slot = 0; slot < Slots; ++slot)
        clients.emplace_back([&, slot] {
            RunSlot(slot, port, stop, results[size_t(slot)]);
            running.fetch_sub(1);
        });

    PaneHarvest harvest;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> cuts;  // the server closed everything
    int restarts = 0, sendsThatClosed = 0, notAllClients = 0;
    const auto start = Clock::now();
    auto lastSend = start;
    auto sending = [&](Clock::time_point now) {
        return !stop.load() && (now - start) % (SendingPhase + QuietPhase) < SendingPhase;
    };
    // A click right after a tick's rebuild sends to the clients the list shows. Later in
    // the tick more of them may have gone, and a send to a client that has gone is a hard
    // error that closes everything; that happens all the same now and then, and the test
    // then listens again.
    QObject context;
    QObject::connect(
        LogEditOf(dialog), &QPlainTextEdit::textChanged, &context,
        [&] {
            const auto now = Clock::now();
            if (!sending(now) || now - lastSend < SendPeriod)
                return;
            lastSend = now;
            if (RecipientListOf(dialog)->count() > 0 && RecipientListOf(dialog)->currentData().toUInt() != 0)
                ++notAllClients;
            const bool open = dialog.Core().Engine().GetSocketCount() != 0;
            sendToAllClients();
            if (open && dialog.Core().Engine().GetSocketCount() == 0) {
                cuts.emplace_back(now, Clock::now());
                ++sendsThatClosed;
            }
        },
        Qt::QueuedConnection);

    auto lastOpen = start;
    auto keepServing = [&] {
        const auto now = Clock::now();
        if (dialog.Core().Engine().GetSocketCount() != 0) {
            lastOpen = now;
            return;
        }
        cuts.emplace_back(lastOpen, now);
        listen();
        ++restarts;
        lastOpen = Clock::now();
    };
    QElapsedTimer sinceHarvest;
    sinceHarvest.start();
    auto serveAndHarvest = [&] {
        keepServing();
        if (sinceHarvest.elapsed() >= 500) {
            harvest.Take(dialog);
            sinceHarvest.restart();
        }
    };
    while (Clock::now() - start < SoakTime) {
        QTest::qWait(10);
        serveAndHarvest();
    }
    stop.store(true);
    const bool drained = QTest::qWaitFor(
        [&] {
            serveAndHarvest();
            return running.load() == 0;
        },
        120000);
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(drained);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            keepServing();
            return dialog.Core().Engine().GetSocketCount() == 1 && RecipientListOf(dialog)->count() <= 1;
        },
        20000));
    WaitForTicks(6);
    harvest.Take(dialog);
    WaitForTicks(2);

    // As it began.
    const auto descriptorsAfter = OpenDescriptors();
    EXPECT_EQ(descriptorsAfter.size(), descriptorsBefore.size())
        << "before:\n" << Describe(descriptorsBefore) << "after:\n" << Describe(descriptorsAfter);
    const uint64_t memoryAfter = ProcessStatusBytes("VmRSS:");
    RecordProperty("memory_before_kib", int(memoryBefore >> 10));
    RecordProperty("memory_after_kib", int(memoryAfter >> 10));
    if (MeasureMemory) {
        EXPECT_LT(memoryAfter, memoryBefore + MemoryMargin);
    }
    EXPECT_EQ(dialog.Core().Engine().GetSocketCount(), 1u) << "the listener alone";
    SocketIpList connected(256, 256);
    EXPECT_EQ(dialog.Core().Engine().GetConnectedSockets(connected), 0u);
    EXPECT_EQ(connected.Count(), 0u);
    const auto items = RecipientItems(dialog);
    EXPECT_TRUE(items.empty() || (items.size() == 1 && items[0].first == "All Clients" && items[0].second == 0u));
    EXPECT_EQ(PaneText(dialog).find("Received entire line"), std::string::npos) << "nothing came after the end";

    // Nothing lost, nothing twice, nothing made up.
    std::unordered_map<std::string, int> sent;
    size_t connections = 0, complete = 0, missing = 0, broken = 0, refused = 0, cutShort = 0, stuck = 0;
    uint64_t textsReceived = 0;
    std::string firstMissing;
    for (const SlotResult& result : results) {
        refused += result.Refused;
        cutShort += result.CutShort;
        stuck += result.SilentStuck;
        for (const Connection& connection : result.Connections) {
            ++connections;
            for (const std::string& line : connection.Lines)
                ++sent[line];
            broken += connection.InboundWhole ? 0 : 1;
            textsReceived += connection.InboundTexts;
            const bool overlapsACut = std::any_of(cuts.begin(), cuts.end(), [&](const auto& cut) {
                return connection.Opened <= cut.second && cut.first <= connection.Ended;
            });
            if (!connection.Complete || overlapsACut)
                continue;
            ++complete;
            for (const std::string& line : connection.Lines) {
                const auto shown = harvest.ClientLines.find(line);
                if (shown == harvest.ClientLines.end() || shown->second != 1) {
                    ++missing;
                    if (firstMissing.empty())
                        firstMissing = line;
                }
            }
        }
    }
    size_t unknown = 0, twice = 0;
    for (const auto& [line, times] : harvest.ClientLines) {
        unknown += sent.count(line) == 0 ? 1 : 0;
        twice += times > 1 ? 1 : 0;
    }

    RecordProperty("connections", int(connections));
    RecordProperty("complete_connections_checked", int(complete));
    RecordProperty("cut_short", int(cutShort));
    RecordProperty("refused_connects", int(refused));
    RecordProperty("server_restarts", restarts);
    RecordProperty("sends_that_closed_everything", sendsThatClosed);
    RecordProperty("sends_logged", harvest.Sends);
    RecordProperty("texts_received_by_clients", int(textsReceived));
    RecordProperty("idle_timeouts", harvest.Timeouts);
    RecordProperty("process_event_errors", harvest.ProcessEventErrors);

    EXPECT_EQ(missing, 0u) << "first missing line: " << firstMissing;
    EXPECT_EQ(unknown, 0u) << "lines in the log that no client sent";
    EXPECT_EQ(twice, 0u) << "lines in the log twice";
    EXPECT_EQ(broken, 0u) << "clients that received broken texts";
    EXPECT_EQ(stuck, 0u) << "silent clients that nothing closed";
    EXPECT_EQ(notAllClients, 0) << "\"All Clients\" stays selected";
    EXPECT_EQ(harvest.ListenErrors, 0);
    EXPECT_EQ(harvest.InUse, 0);
    EXPECT_EQ(harvest.WorkerEnds, restarts) << "every close ended its worker, and only those";
    // The soak did what it is for.
    EXPECT_GT(complete, connections / 10) << "too few connections could be checked";
    EXPECT_GT(textsReceived, 0u) << "the sends to all clients reached them";
    EXPECT_GT(harvest.Timeouts, 0) << "the idle limit closed silent clients";
}

}  // namespace
