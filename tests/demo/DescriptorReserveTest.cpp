// Out of descriptors the window stays up: the server leaves a reserve below the process's
// limit for the toolkit beside it. The real program and the real dialog, each in a child
// process with a hard and soft limit of 72 descriptors and shown offscreen, painting as
// they serve, with more clients than the limit has room for.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/Process.h"

#include "core/TextHelpers.h"

#include <QCoreApplication>

#include <poll.h>

#include <functional>
#include <string>
#include <vector>

using namespace TestPeers;

namespace {

constexpr const char* DescriptorLimitOption = "--nofile=72:72";
constexpr size_t Crowd = 70;
constexpr const char* ChildPortVariable = "DESCRIPTOR_RESERVE_CHILD_PORT";
const std::string Accepted = " (127.0.0.1) --> FD_ACCEPT ";
const std::string Refused = "Client 0 (0.0.0.0) --> FD_ACCEPT \n";

// The clients of a server short of descriptors: each is served or has been reset.
struct Clients {
    std::vector<Fd> Served;
    size_t Reset = 0;
};

// Connects Crowd clients and waits until every one has been either accepted, as the log
// says, or reset by the server; false when that does not come or the server has ended.
bool FillServer(uint16_t port, ChildProcess& server, const std::function<std::string()>& log, Clients& clients)
{
    std::vector<Fd> all;
    for (size_t i = 0; i < Crowd; ++i) {
        all.push_back(ConnectToLoopback(port));
        if (!all.back())
            return false;
    }
    // The server resets one waiting client per retry, every half second.
    const bool settled = WaitUntil(
        [&] {
            size_t reset = 0;
            for (const Fd& client : all)
                reset += ConnectionFailed(client.Get()) ? 1 : 0;
            return Count(log(), Accepted) + reset == Crowd || server.Finished();
        },
        std::chrono::seconds(120));
    if (!settled || server.Finished())
        return false;
    for (Fd& client : all)
        if (ConnectionFailed(client.Get()))
            ++clients.Reset;
        else
            clients.Served.push_back(std::move(client));
    return true;
}

bool Logged(const std::string& log, const std::string& line)
{
    return log.find(line) != std::string::npos;
}

class DescriptorReserveTest : public LoopbackDialogFixture {
protected:
    DescriptorReserveTest() : LoopbackDialogFixture(false) {}
};

}  // namespace

// The program as it is installed: it serves the clients it has room for, receives from
// them, and accepts again once some of them have gone.
TEST(DescriptorReserve, TheProgramAtItsDescriptorLimitServesItsClientsAndAcceptsAgainLater)
{
    const TempDirectory runtime("DescriptorReserve");
    const std::string logFile = runtime.Path + "/server.log";
    const uint16_t port = FreePort();
    ChildProcessOptions options;
    options.Environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.Path};
    ChildProcess program;
    ASSERT_TRUE(program.Start("prlimit", {DescriptorLimitOption, "--", PROGRAM_PATH, "--port", std::to_string(port),
                                          "--bind", "127.0.0.1", "--listen", "--log-file", logFile},
                              options));
    // The log file's lines without their times, as the pane would show them.
    const auto log = [&] {
        std::string text;
        for (const std::string& line : SplitLogFile(ReadWholeFile(logFile)).Texts)
            text += line + "\n";
        return text;
    };
    const auto logs = [&](const std::string& text, size_t times = 1) {
        return WaitUntil([&] { return Count(log(), text) >= times || program.Finished(); }, std::chrono::seconds(60)) &&
               Count(log(), text) >= times;
    };
    ASSERT_TRUE(logs("Maximum idle time per client: 300 seconds")) << program.ReadErrors();

    Clients clients;
    ASSERT_TRUE(FillServer(port, program, log, clients)) << log() << program.ReadErrors();
    const size_t served = clients.Served.size();
    EXPECT_GE(served, 20u);
    EXPECT_LE(served, 72u - DescriptorReserve);
    EXPECT_GE(clients.Reset, Crowd - 72 + DescriptorReserve);
    EXPECT_EQ(Count(log(), Refused + "ProcessEvent Error " + FormatError(10024) + "\n"), 1u) << log();

    ASSERT_TRUE(SendAll(clients.Served.front().Get(), "kept"));
    ASSERT_TRUE(logs("Received: 'kept'\n")) << log() << program.ReadErrors();

    // Ten leave, ten others come and are served. A newcomer that comes while another part
    // of the process holds a descriptor for a moment (a sanitizer's runtime reading /proc,
    // say) gets one of the reserve and is reset; it comes again, as a client would.
    for (size_t i = 0; i < 10; ++i)
        clients.Served[served - 1 - i].Reset();
    ASSERT_TRUE(logs(" (127.0.0.1) --> FD_CLOSE \n", 10)) << log();
    std::vector<Fd> late;
    for (size_t i = 0; i < 10; ++i)
        late.push_back(ConnectToLoopback(port));
    const bool servedAgain = WaitUntil(
        [&] {
            for (Fd& client : late)
                if (ConnectionFailed(client.Get()))
                    client = ConnectToLoopback(port);
            return Count(log(), Accepted) >= served + 10 || program.Finished();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(servedAgain && Count(log(), Accepted) >= served + 10) << log() << program.ReadErrors();
    ASSERT_TRUE(SendAll(late.back().Get(), "late"));
    ASSERT_TRUE(logs("Received: 'late'\n")) << log() << program.ReadErrors();

    EXPECT_FALSE(program.Finished()) << "the program ended with status " << program.ExitCode() << "\n"
                                     << program.ReadErrors();
    EXPECT_FALSE(Logged(log(), "Stop Listening.")) << log();
}

// The dialog at the same limit sends to every client it serves and receives from them.
// The same test runs as that child: it serves, copies its pane to standard output, and
// clicks Send for each line on standard input.
TEST_F(DescriptorReserveTest, TheDialogAtItsDescriptorLimitSendsAndReceives)
{
    if (const char* childPort = std::getenv(ChildPortVariable)) {
        const HangGuard guard("the child server", std::chrono::seconds(240));
        NewDialog();
        SetField(*Dialog, "PortEdit", QString::fromLatin1(childPort));
        Click(*Dialog, "ListenButton");
        CopyPaneUntilInputEnds(*Dialog, [this](char) { Click(*Dialog, "SendButton"); });
        return;
    }

    const uint16_t port = FreePort();
    ChildProcessOptions options;
    options.Environment = {std::string(ChildPortVariable) + "=" + std::to_string(port)};
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ChildProcess child;
    ASSERT_TRUE(child.Start("prlimit", {DescriptorLimitOption, "--", QCoreApplication::applicationFilePath().toStdString(),
                                        "--gtest_filter=DescriptorReserveTest." + test},
                            options));
    std::string pane;
    const auto log = [&] { return pane += child.ReadOutput(); };
    const auto logs = [&](const std::string& text) {
        return WaitUntil([&] { return Logged(log(), text) || child.Finished(); }, std::chrono::seconds(60)) &&
               Logged(log(), text);
    };
    ASSERT_TRUE(logs("Maximum idle time per client: 300 seconds")) << child.ReadErrors();

    Clients clients;
    ASSERT_TRUE(FillServer(port, child, log, clients)) << log() << child.ReadErrors();
    ASSERT_GE(clients.Served.size(), 20u);
    EXPECT_TRUE(Logged(log(), Refused + "ProcessEvent Error " + FormatError(10024) + "\n")) << log();

    ASSERT_TRUE(child.Write("\n"));  // Send, to All Clients
    for (const Fd& client : clients.Served)
        EXPECT_EQ(ReceiveUpTo(client.Get(), 11, std::chrono::seconds(60)), "Hello World");
    ASSERT_TRUE(SendAll(clients.Served.back().Get(), "back"));
    ASSERT_TRUE(logs("Received: 'back'\n")) << log() << child.ReadErrors();

    clients.Served.clear();
    child.CloseInput();
    ASSERT_TRUE(child.WaitForFinished(std::chrono::seconds(60)));
    EXPECT_EQ(child.ExitCode(), 0) << log() << child.ReadErrors();
}
