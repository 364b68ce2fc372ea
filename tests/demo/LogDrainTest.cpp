// The window's log file when its consumer misbehaves: a named pipe whose reader goes away
// or stalls, and the file-size limit. The real program survives both and goes on serving;
// in the real dialog, unchecking Log to File or closing the window never waits for a
// stalled reader longer than the drain limit, and the timer ticks go on meanwhile.
#include "tests/support/ChildProcess.h"
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include "core/LogWriter.h"

#include <QAction>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace TestPeers;

namespace {

// Sends all of bytes, with a limit: a server that no longer reads fails it.
bool SendWithin(const Fd& peer, size_t bytes, std::chrono::seconds limit)
{
    static const std::string Chunk(65536, 's');
    size_t sent = 0;
    return WaitUntil([&] {
        const ssize_t n = send(peer.Get(), Chunk.data(), std::min(Chunk.size(), bytes - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += size_t(n);
        return sent == bytes;
    }, limit);
}

}  // namespace

// The real window program: a named pipe whose reader goes away, and a file that reaches
// the file-size limit. Either used to end the program by a signal; now the file log ends
// and the program keeps serving its client.
TEST(LogDrainProgram, TheWindowSurvivesItsLogFilesEnd)
{
    for (const bool fifoCase : {true, false}) {
        SCOPED_TRACE(fifoCase ? "a named pipe whose reader goes away" : "the file-size limit");
        const TempDirectory folder("LogDrainProgram");
        const std::string path = folder.Path + (fifoCase ? "/fifo" : "/log.txt");
        Fd reader;
        if (fifoCase) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader = Fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_TRUE(reader);
        }
        constexpr int Limit = 16384;
        const uint16_t port = FreePort();
        std::vector<std::string> arguments{PROGRAM_PATH, "--log-file", path,          "--port",
                                           std::to_string(port), "--bind", "127.0.0.1", "--listen"};
        if (!fifoCase)
            arguments.insert(arguments.begin(), "--fsize=" + std::to_string(Limit));
        ChildProcessOptions options;
        options.Environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folder.Path};
        ChildProcess program;
        if (fifoCase) {
            const std::string binary = arguments.front();
            arguments.erase(arguments.begin());
            ASSERT_TRUE(program.Start(binary, arguments, options));
        } else {
            ASSERT_TRUE(program.Start("prlimit", arguments, options));
        }
        Fd peer;
        ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, std::chrono::seconds(60)));
        if (fifoCase) {
            char some[256];
            ASSERT_TRUE(WaitUntil([&] { return read(reader.Get(), some, sizeof some) > 0; }, std::chrono::seconds(60)));
            reader = Fd();  // the next write fails with EPIPE
        }
        // Megabytes of log after the file's end: the server reads them all.
        EXPECT_TRUE(SendWithin(peer, 8 << 20, std::chrono::seconds(60))) << "still served";
        EXPECT_FALSE(program.Finished()) << "ended with " << program.ExitCode();
        if (!fifoCase) {
            struct stat status{};
            ASSERT_EQ(stat(path.c_str(), &status), 0);
            EXPECT_LE(status.st_size, Limit);
        }
    }
}

namespace {

class LogDrainTest : public LoopbackDialogFixture {
protected:
    LogDrainTest() : LoopbackDialogFixture(false) {}
    void SetUp() override
    {
        // The dialog writes into a pipe inside this process, which the program itself
        // protects the same way.
        signal(SIGPIPE, SIG_IGN);
        LoopbackDialogFixture::SetUp();
        ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
        Reader = Fd(open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(Reader);
        Options.ChooseLogFile = [this] { return QString::fromStdString(Fifo); };
        NewDialog();
        ASSERT_TRUE(WaitForPane(*Dialog));
        ClickLogMenuItem(*Dialog, "LogFileAction");
        ASSERT_TRUE(Dialog->Core().IsLoggingToFile());
    }
    // A client floods the server until the pipe is full and the server holds the client
    // back.
    Client Flood()
    {
        Port = Listen();
        Client client = AddClient(Port);
        EXPECT_TRUE(QTest::qWaitFor([&] { return SendWhatFits(client.Peer) && PipeFull(Reader.Get()); }, 60000));
        return client;
    }
    bool Checked()
    {
        QMenu* menu = OpenLogMenu(*Dialog);
        QAction* action = menu != nullptr ? MenuAction(*menu, "LogFileAction") : nullptr;
        const bool checked = action != nullptr && action->isChecked();
        if (menu != nullptr)
            menu->close();
        return checked;
    }

    const std::string Fifo = Directory + "/fifo";
    Fd Reader;
    uint16_t Port = 0;
};

}  // namespace

// Unchecking Log to File while the reader stalls returns at once and the window's timer
// goes on; the drain gets the limit, then what is left is said in the log and the worker
// serves the client again.
TEST_F(LogDrainTest, UncheckingWhileTheReaderStallsReturnsAtOnce)
{
    Client client = Flood();
    const auto before = std::chrono::steady_clock::now();
    ClickLogMenuItem(*Dialog, "LogFileAction");
    EXPECT_LT(std::chrono::steady_clock::now() - before, LogWriter::DrainLimit) << "the window's thread did not wait";
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    Dialog->Print("the window goes on");
    EXPECT_TRUE(WaitForLog(*Dialog, "the window goes on")) << "the timer ticks";

    const std::string ended = "lines of the log were not written. Logging to the file ended.";
    ASSERT_TRUE(WaitForLog(*Dialog, "Log file " + Fifo + ": the last ", 60000));
    EXPECT_TRUE(WaitForLog(*Dialog, ended));
    EXPECT_EQ(Count(PaneText(*Dialog), ended), 1u);
    EXPECT_FALSE(Checked());
    // Not through AddClient: the flood may have pushed the first accept line out of the pane.
    const Fd second = ConnectToLoopback(Port);
    ASSERT_TRUE(SendAll(second.Get(), "still served\n"));
    EXPECT_TRUE(WaitForLog(*Dialog, "Received: 'still served", 60000));
}

// Closing the window while the reader stalls ends within the drain limit.
TEST_F(LogDrainTest, ClosingTheWindowWhileTheReaderStallsEnds)
{
    const Client client = Flood();
    const auto before = std::chrono::steady_clock::now();
    Dialog->close();
    Dialog.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 6 * LogWriter::DrainLimit);
}

// The reader goes away: one log line with the reason, the action unchecked, the client
// still served.
TEST_F(LogDrainTest, AReaderThatGoesAwayEndsTheFileLogOnce)
{
    Client client = AddClient(Listen());
    char some[256];
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(Reader.Get(), some, sizeof some) > 0; }, 10000));
    Reader = Fd();
    ASSERT_TRUE(SendAll(client.Peer.Get(), "after the reader\n"));
    const std::string report = "Log file " + Fifo + ": Broken pipe. Logging to the file ended.";
    ASSERT_TRUE(WaitForLog(*Dialog, report));
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    EXPECT_FALSE(Checked());
    ASSERT_TRUE(SendAll(client.Peer.Get(), "still served\n"));
    EXPECT_TRUE(WaitForLog(*Dialog, "still served"));
    EXPECT_EQ(Count(PaneText(*Dialog), report), 1u);
}
