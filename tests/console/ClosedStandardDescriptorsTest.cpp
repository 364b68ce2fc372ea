// The program without a window started with a standard descriptor closed (`<&-`, `>&-`,
// `2>&-`): nothing it opens later takes that number for itself, so it never reads one of
// its own descriptors as standard input or writes its log into one.
#include "tests/support/ChildProcess.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include <string>

using namespace TestPeers;

TEST(ClosedStandardDescriptors, AServerStartedWithoutOneServesItsClientAndEndsWithStatus0)
{
    struct Case {
        const char* Closing;  // the shell's redirection
        int Descriptor;       // the one it closes
        bool OutputSeen;      // standard output still reaches the test
    };
    const Case cases[] = {{"<&-", 0, true}, {">&-", 1, false}, {"2>&-", 2, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Closing);
        const TempDirectory runtime("ClosedStandardDescriptors");
        const std::string logFile = runtime.Path + "/server.log";
        // Without --bind: its check of the address would open the engine, and so descriptors
        // 0 to 2, before Qt opens anything.
        const uint16_t port = FreePort();
        ChildProcessOptions options;
        options.Environment = {"QT_QPA_PLATFORM=no-such-platform", "XDG_RUNTIME_DIR=" + runtime.Path};
        ChildProcess program;
        ASSERT_TRUE(program.Start("sh", {"-c", std::string("exec \"$0\" \"$@\" ") + test.Closing, PROGRAM_PATH,
                                         "--no-window", "--port", std::to_string(port), "--listen", "--log-file",
                                         logFile},
                                  options));
        std::string output;
        const auto logged = [&](const std::string& text) {
            return WaitUntil(
                [&] {
                    output += program.ReadOutput();
                    return ReadWholeFile(logFile).find(text) != std::string::npos || program.Finished();
                },
                std::chrono::seconds(60)) &&
                   ReadWholeFile(logFile).find(text) != std::string::npos;
        };
        ASSERT_TRUE(logged(" Maximum idle time per client: 300 seconds\n")) << program.ReadErrors();

        Fd peer = ConnectToLoopback(port);
        ASSERT_TRUE(peer);
        ASSERT_TRUE(SendAll(peer.Get(), "hello\n"));
        ASSERT_TRUE(logged(" Received: 'hello\n")) << ReadWholeFile(logFile) << program.ReadErrors();
        std::error_code unreadable;
        const std::string proc = "/proc/" + std::to_string(program.ProcessId()) + "/fd/";
        EXPECT_EQ(std::filesystem::read_symlink(proc + std::to_string(test.Descriptor), unreadable), "/dev/null")
            << "not one of the program's own descriptors";
        // Standard input, if anything, reads as ended: no line of it is sent.
        ASSERT_TRUE(SendAll(peer.Get(), "again\n"));
        ASSERT_TRUE(logged(" Received: 'again\n")) << ReadWholeFile(logFile);
        kill(program.ProcessId(), SIGTERM);
        ASSERT_TRUE(program.WaitForFinished(std::chrono::seconds(60)));
        EXPECT_EQ(program.ExitCode(), 0) << ReadWholeFile(logFile) << program.ReadErrors();

        const std::string log = ReadWholeFile(logFile);
        EXPECT_EQ(log.find("Sending"), std::string::npos) << log;
        EXPECT_EQ(ReceiveUpTo(peer.Get(), 1), "") << "the peer got something";
        output += program.ReadOutput();
        if (test.OutputSeen)
            EXPECT_NE(output.find("Received: 'hello\n"), std::string::npos) << output;
        else
            EXPECT_EQ(output, "");
        EXPECT_EQ(program.ReadErrors(), "");
    }
}
