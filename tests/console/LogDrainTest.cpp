// The close steps of the program without a window while a consumer of its log stalls:
// standard output a pipe nobody reads, a log file that is a named pipe whose reader stops
// reading or goes away during the last drain, and a log file that reaches the file-size
// limit. Real program, real peers on loopback.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/TestPeers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

using namespace TestPeers;

namespace {

// Whether the process has signal pending, not yet taken by anyone.
bool SignalPending(pid_t process, int signal)
{
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("ShdPnd:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// The exit status once the program has ended, reading its output meanwhile so that
// standard output itself never stalls; -1 after the patience or a signal.
int FinishReading(ConsoleProgram& program)
{
    if (!WaitUntil([&] { program.Output(); return program.Program.Finished(); }, ConsoleProgram::Patience))
        return -1;
    return program.Finish();
}

// Whether text is exactly one line "<prefix>the last N lines of the log were not written<suffix>"
// (or "the last line ... was"), N a number.
bool IsUnwrittenLine(std::string_view text, std::string_view prefix, std::string_view suffix)
{
    const std::string_view start = "the last ";
    if (!text.starts_with(prefix) || !text.substr(prefix.size()).starts_with(start))
        return false;
    text.remove_prefix(prefix.size() + start.size());
    if (!text.starts_with("line of the log was")) {
        const size_t digits = text.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string_view::npos || !text.substr(digits).starts_with(" lines of the log were"))
            return false;
        text.remove_prefix(digits + std::string_view(" lines of the log were").size());
    } else {
        text.remove_prefix(std::string_view("line of the log was").size());
    }
    return text == " not written" + std::string(suffix) + "\n";
}

bool IsUnwrittenOutput(const std::string& text)
{
    return IsUnwrittenLine(text, "standard output: ", "");
}

bool IsUnwrittenFile(const std::string& text, const std::string& path)
{
    return IsUnwrittenLine(text, "Log file " + path + ": ", ". Logging to the file ended.");
}

struct Stall {
    const char* Name;
    bool Output;  // standard output stalls; else the log file, a named pipe
    int Second;   // the second end signal, 0 for none
};

}  // namespace

// The first end signal gives the stalled consumer the drain limit; a second one ends the
// wait at once. Either way what was not written is one line on stderr and the status is 1.
TEST(LogDrain, AStalledConsumerCannotHoldTheEndAndWhatIsLeftIsSaid)
{
    const Stall cases[] = {
        {"standard output, one SIGTERM", true, 0},
        {"standard output, SIGTERM then SIGTERM", true, SIGTERM},
        {"standard output, SIGINT then SIGINT", true, SIGINT},
        {"log file, one SIGTERM", false, 0},
        {"log file, SIGTERM then SIGINT", false, SIGINT},
    };
    for (const Stall& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDirectory folder("LogDrain");
        const std::string fifo = folder.Path + "/fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const Fd fifoReader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(fifoReader);
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        const Fd outputReader(output[0]);
        const Fd outputWriter(output[1]);

        const int first = c.Second == SIGINT ? SIGINT : SIGTERM;
        const uint16_t port = FreePort();
        std::vector<std::string> arguments{"--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"};
        ChildProcessOptions options;
        if (c.Output)
            options.OutputTo = outputWriter.Get();
        else
            arguments.insert(arguments.begin(), {"--log-file", fifo});
        ConsoleProgram program;
        ASSERT_TRUE(program.Start(arguments, options));
        Fd peer;
        ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, ConsoleProgram::Patience));
        const int stalled = c.Output ? outputReader.Get() : fifoReader.Get();
        ASSERT_TRUE(WaitUntil([&] {
            program.Output();
            return SendWhatFits(peer) && PipeFull(stalled);
        }, ConsoleProgram::Patience)) << "the flood fills the pipe";

        const pid_t process = program.Program.ProcessId();
        const auto signalled = std::chrono::steady_clock::now();
        kill(process, first);
        if (c.Second != 0) {
            ASSERT_TRUE(WaitUntil([&] { return !SignalPending(process, first); }, ConsoleProgram::Patience));
            kill(process, c.Second);
        }
        const int status = FinishReading(program);
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(status, 1) << program.Errors();
        if (c.Second != 0)
            EXPECT_LT(took, std::chrono::seconds(4)) << "the second signal does not wait for the limit";
        else
            EXPECT_GE(took, std::chrono::milliseconds(4500)) << "the first waits for the reader";
        if (c.Output) {
            EXPECT_TRUE(IsUnwrittenOutput(program.Errors())) << program.Errors();
        } else {
            EXPECT_TRUE(IsUnwrittenFile(program.Errors(), fifo)) << program.Errors();
            // Standard output is read: the file's end is in the log as well.
            const std::string& log = program.Output();
            const size_t lastLine = log.rfind('\n', log.size() - 2);
            EXPECT_EQ(log.substr(lastLine + 1), program.Errors());
        }
    }
}

// The log file's reader goes away during the last drain: that failure is reported as one
// while the log runs (the log line), and on stderr with status 1 as the log is short.
TEST(LogDrain, AWriteThatFailsDuringTheLastDrainIsReported)
{
    TempDirectory folder("LogDrainFailure");
    const std::string fifo = folder.Path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Fd fifoReader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fifoReader);
    const uint16_t port = FreePort();
    ConsoleProgram program;
    ASSERT_TRUE(program.Start({"--log-file", fifo, "--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"}));
    Fd peer;
    ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, ConsoleProgram::Patience));
    ASSERT_TRUE(WaitUntil([&] {
        program.Output();
        return SendWhatFits(peer) && PipeFull(fifoReader.Get());
    }, ConsoleProgram::Patience));

    const pid_t process = program.Program.ProcessId();
    kill(process, SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !SignalPending(process, SIGTERM); }, ConsoleProgram::Patience));
    fifoReader = Fd();  // the write the last drain is blocked in fails with EPIPE
    EXPECT_EQ(FinishReading(program), 1);
    const std::string report = "Log file " + fifo + ": Broken pipe. Logging to the file ended.\n";
    EXPECT_EQ(program.Errors(), report);
    EXPECT_TRUE(program.Output().ends_with(report)) << program.Output().substr(program.Output().size() - 200);
    EXPECT_EQ(program.Count(report), 1u);
}

// A file-size limit: the write past it fails with EFBIG instead of ending the program; the
// log says so once and the program goes on serving, then ends with status 0.
TEST(LogDrain, TheFileSizeLimitEndsTheFileLogNotTheProgram)
{
    TempDirectory folder("LogDrainLimit");
    const std::string path = folder.Path + "/log.txt";
    constexpr int Limit = 16384;
    const uint16_t port = FreePort();
    ChildProcess limited;
    ChildProcessOptions options;
    options.Environment = {"QT_QPA_PLATFORM=no-such-platform", "XDG_RUNTIME_DIR=" + folder.Path};
    ASSERT_TRUE(limited.Start("prlimit", {"--fsize=" + std::to_string(Limit), PROGRAM_PATH, "--no-window", "--log-file",
                                          path, "--port", std::to_string(port), "--bind", "127.0.0.1", "--listen"},
                              options));
    std::string output;
    const auto shows = [&](const std::string& text) {
        return WaitUntil([&] { return (output += limited.ReadOutput()).find(text) != std::string::npos; },
                         ConsoleProgram::Patience);
    };
    Fd peer;
    ASSERT_TRUE(WaitUntil([&] { return bool(peer = ConnectToLoopback(port)); }, ConsoleProgram::Patience));
    ASSERT_TRUE(SendAll(peer.Get(), std::string(2 * Limit, 'x')));
    const std::string report = "Log file " + path + ": File too large. Logging to the file ended.\n";
    EXPECT_TRUE(shows(report)) << output;
    ASSERT_TRUE(SendAll(peer.Get(), "still served"));
    EXPECT_TRUE(shows("Received: 'still served'\n")) << output;
    ASSERT_TRUE(limited.Write("/quit\n"));
    ASSERT_TRUE(limited.WaitForFinished(ConsoleProgram::Patience));
    output += limited.ReadOutput();
    EXPECT_EQ(limited.ExitCode(), 0) << limited.ReadErrors();
    size_t reports = 0;
    for (size_t at = output.find(report); at != std::string::npos; at = output.find(report, at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u);
    struct stat status{};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_LE(status.st_size, Limit);
    EXPECT_GT(status.st_size, 0);
}
