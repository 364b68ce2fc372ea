// A server outlives what one client, or the machine, does: a client that leaves while
// "All Clients" is sent to, and accepts that fail because the process is out of
// descriptors. Real peers against the real dialog.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"

#include "core/TextHelpers.h"

#include <QCoreApplication>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace TestPeers;

namespace {

// Connects and resets its connection every 30 ms until it is stopped, its test has gone
// or five minutes have passed; waits for the listener first.
const char* const ResettingPeer = R"(
import os, socket, struct, sys, time
port = int(sys.argv[1])
parent, end = os.getppid(), time.monotonic() + 300
while os.getppid() == parent and time.monotonic() < end:
    try:
        peer = socket.create_connection(('127.0.0.1', port))
    except ConnectionRefusedError:
        time.sleep(0.03)
        continue
    time.sleep(0.03)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    peer.close()
)";

constexpr const char* ChildPortVariable = "SERVER_SURVIVAL_CHILD_PORT";
constexpr rlim_t ChildSpareDescriptors = 6;

}  // namespace

class ServerSurvivalTest : public LoopbackDialogFixture {};

TEST_F(ServerSurvivalTest, ThreadedAllClientsWhileAClientKeepsResetting)
{
    const uint16_t port = FreePort();
    SetField(*Dialog, "PortEdit", QString::number(port));
    Click(*Dialog, "ListenButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
    // The two clients first: an accept line of the churner's must not pass for theirs.
    Client first = AddClient(port);
    Client second = AddClient(port);
    ChildProcess churn;
    ASSERT_TRUE(churn.Start(PythonProgram(), {"-c", ResettingPeer, std::to_string(port)}));

    constexpr int Clicks = 60;
    int withChurner = 0;
    for (int i = 0; i < Clicks; ++i) {
        // Every tick may rebuild the list; a click right after one finds the churner listed
        // and maybe gone already.
        QTest::qWait(DemoDialog::UiTimerPeriodMs + i % 3 * 10);
        withChurner += RecipientListOf(*Dialog)->count() > 3;
        Click(*Dialog, "SendButton");
    }
    churn.Kill();
    EXPECT_TRUE(churn.WaitForFinished(std::chrono::seconds(10)));

    std::string expected;
    for (int i = 0; i < Clicks; ++i)
        expected += "Hello World";
    EXPECT_EQ(ReceiveUpTo(first.Peer.Get(), expected.size()), expected);
    EXPECT_EQ(ReceiveUpTo(second.Peer.Get(), expected.size()), expected);
    WaitForTicks(3);
    const std::string pane = PaneText(*Dialog);
    EXPECT_GT(withChurner, 0) << "the churner was never listed";
    EXPECT_EQ(pane.find("Socket(s) closed."), std::string::npos) << pane;
    EXPECT_EQ(pane.find("Stop Listening."), std::string::npos);
    EXPECT_TRUE(ConnectToLoopback(port)) << "the server still listens";
}

// Out of descriptors, in a child process of its own with a low limit: the first refused
// accept is reported, later ones in the same run are not, the clients stay, the process
// stays idle, and a waiting client is accepted once a connection has freed its descriptor.
// The same test runs as that child, serving and copying its pane to standard output.
TEST_F(ServerSurvivalTest, AnAcceptShortOfDescriptorsIsReportedOnceAndServingGoesOn)
{
    if (const char* childPort = std::getenv(ChildPortVariable)) {
        const HangGuard guard("the child server", std::chrono::seconds(120));
        SetField(*Dialog, "PortEdit", QString::fromLatin1(childPort));
        Click(*Dialog, "ListenButton");
        ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
        // Painting hands work to Qt's thread pool, and a new pool thread that finds no free
        // descriptor aborts the process; this child only serves, so it paints nothing.
        Dialog->hide();
        // Once Qt is set up and the server listens: room for a few clients, then no more.
        rlimit saved{};
        ASSERT_TRUE(LimitDescriptorsToOpenPlus(ChildSpareDescriptors, saved));
        CopyPaneUntilInputEnds(*Dialog);
        // The parent is done. The teardown gets its descriptors back: the sanitizers' own
        // checks need some.
        setrlimit(RLIMIT_NOFILE, &saved);
        return;
    }

    const uint16_t port = FreePort();
    ChildProcessOptions options;
    options.Environment = {std::string(ChildPortVariable) + "=" + std::to_string(port)};
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ChildProcess child;
    ASSERT_TRUE(child.Start(QCoreApplication::applicationFilePath().toStdString(),
                            {"--gtest_filter=ServerSurvivalTest." + test}, options));
    std::string log;
    const auto childLogs = [&](const std::string& text, size_t times = 1) {
        return QTest::qWaitFor(
            [&] {
                log += child.ReadOutput();
                return Count(log, text) >= times;
            },
            20000);
    };
    ASSERT_TRUE(childLogs("Maximum idle time per client: 300 seconds")) << log;

    const std::string refused = "Client 0 (0.0.0.0) --> FD_ACCEPT \nProcessEvent Error " + FormatError(10024) + "\n";
    const std::string accepted = " (127.0.0.1) --> FD_WRITE  0 Bytes sent";
    std::vector<Fd> clients;
    while (Count(log, refused) == 0 && clients.size() < 62) {
        clients.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(clients.back());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                log += child.ReadOutput();
                return Count(log, accepted) >= clients.size() || Count(log, refused) != 0;
            },
            20000))
            << log;
    }
    ASSERT_EQ(Count(log, refused), 1u) << "never short of descriptors\n" << log;
    const size_t served = Count(log, accepted);
    ASSERT_GE(served, 2u) << log;
    for (int i = 0; i < 3; ++i)
        clients.push_back(ConnectToLoopback(port));  // wait in the backlog

    // Several retries of the engine pass meanwhile.
    const double before = CpuSeconds(child.ProcessId());
    QTest::qWait(2000);
    const double used = CpuSeconds(child.ProcessId()) - before;
    EXPECT_LT(used, 0.5) << "CPU seconds while short of descriptors";
    log += child.ReadOutput();
    EXPECT_EQ(Count(log, "ProcessEvent Error"), 1u) << log;
    EXPECT_EQ(Count(log, accepted), served);

    ASSERT_TRUE(SendAll(clients.front().Get(), "kept"));
    ASSERT_TRUE(childLogs("Received: 'kept'")) << log;
    clients[served - 1].Reset();  // frees the child's descriptor for that connection
    ASSERT_TRUE(childLogs(accepted, served + 1)) << log;
    ASSERT_TRUE(SendAll(clients[served].Get(), "late"));
    ASSERT_TRUE(childLogs("Received: 'late'")) << log;
    EXPECT_EQ(log.find("Stop Listening."), std::string::npos) << log;
    EXPECT_EQ(log.find("Socket(s) closed."), std::string::npos) << log;

    clients.clear();
    child.CloseInput();
    ASSERT_TRUE(child.WaitForFinished(std::chrono::seconds(30)));
    EXPECT_EQ(child.ExitCode(), 0) << log << child.ReadErrors();
}
