#pragma once
// Tests that need a network or system files of their own (an /etc/hosts, a name server on
// 127.0.0.1:53, an address that never answers): each runs in a child of the test binary
// under `unshare`, as root. NAMESPACE_TEST(Suite, Name, flags...) defines Suite.Name, which
// starts the child and reads its verdict, and the body, which runs in the child alone
// (as SuiteInNamespace.Name). There the body puts its own files over the system's with
// `mount --bind` (the mount namespace is the child's: the machine's files stay as they
// are) and, in a network namespace of its own, brings up a loopback of its own.

#include "tests/support/ChildProcess.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace PrivateNamespace {

// Set in the child's environment: only there are the bodies registered.
constexpr const char* ChildVariable = "PRIVATE_NAMESPACE_CHILD";

inline bool InChild()
{
    return std::getenv(ChildVariable) != nullptr;
}

// Runs program with its arguments to its end; its standard error in errors when it fails.
inline bool Run(const std::string& program, const std::vector<std::string>& arguments, std::string& errors)
{
    ChildProcess child;
    if (!child.Start(program, arguments)) {
        errors = program + " does not start";
        return false;
    }
    if (!child.WaitForFinished(std::chrono::seconds(60))) {
        errors = program + " did not end";
        return false;
    }
    errors = child.ReadErrors();
    return child.ExitCode() == 0;
}

// In the parent: runs test (Suite.Name of a body) in a child under `unshare flags`, and
// skips where this machine cannot give it one.
inline void RunChild(const std::string& test, const std::vector<std::string>& flags)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "namespaces of the test's own need root";
    {
        std::vector<std::string> probe = flags;
        probe.push_back("true");
        ChildProcess child;
        ASSERT_TRUE(child.Start("unshare", probe)) << "unshare (util-linux) does not start";
        ASSERT_TRUE(child.WaitForFinished(std::chrono::seconds(60)));
        if (child.ExitCode() != 0)
            GTEST_SKIP() << "unshare " << ::testing::PrintToString(flags) << " is not allowed here: "
                         << child.ReadErrors();
    }
    std::vector<std::string> arguments = flags;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    arguments.insert(arguments.end(), {"--", self, "--gtest_filter=" + test});
    ChildProcessOptions options;
    options.Environment = {std::string(ChildVariable) + "=1", "GTEST_OUTPUT="};
    options.ErrorsToOutput = true;
    ChildProcess child;
    ASSERT_TRUE(child.Start("unshare", arguments, options));
    std::string output;
    const bool ended = TestPeers::WaitUntil(
        [&] {
            output += child.ReadOutput();
            return child.Finished();
        },
        std::chrono::seconds(240));
    output += child.ReadOutput();
    ASSERT_TRUE(ended) << output;
    if (output.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << output;
    EXPECT_TRUE(child.ExitCode() == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos)
        << "the child's status " << child.ExitCode() << ":\n" << output;
}

inline bool Register(const char* suite, const char* name, void (*body)(), const char* file, int line)
{
    class Body : public ::testing::Test {
    public:
        explicit Body(void (*body)()) : Run(body) {}
        void TestBody() override { Run(); }

    private:
        void (*Run)();
    };
    if (InChild())
        ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                                [body]() -> ::testing::Test* { return new Body(body); });
    return true;
}

// In the child: brings up its own loopback (in a network namespace of its own: it starts
// down), with ::1 where the kernel has IPv6.
inline ::testing::AssertionResult LoopbackUp()
{
    std::string errors;
    if (!Run("ip", {"link", "set", "lo", "up"}, errors))
        return ::testing::AssertionFailure() << "ip link set lo up: " << errors;
    return ::testing::AssertionSuccess();
}

// In the child: each (system file, text) put over the system's file for this mount
// namespace alone.
inline ::testing::AssertionResult PutFiles(const std::vector<std::pair<std::string, std::string>>& files)
{
    const TempDirectory folder("PrivateNamespace");
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string own = folder.Path + "/" + std::to_string(i);
        std::ofstream(own) << files[i].second;
        std::string errors;
        if (!Run("mount", {"--bind", own, files[i].first}, errors))
            return ::testing::AssertionFailure() << "mount --bind over " << files[i].first << ": " << errors;
    }
    return ::testing::AssertionSuccess();
}

// A name server on 127.0.0.1:53 (of the child's own network) that holds every query
// unanswered until Release, then answers each, held or new, that the name does not exist.
// Python; it ends with the test's end of its input. It releases its queries as it goes,
// so that the lookups waiting for it end: declared after the engine, it goes first.
class SilentNameServer {
public:
    SilentNameServer() = default;
    ~SilentNameServer() { Release(); }
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    bool Start()
    {
        static constexpr const char* Script = R"(
import select, socket, sys
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 53))
print("ready", flush=True)
held, answering = [], False
def no_such_name(query):
    # The query's own header and question; a response, recursion available, NXDOMAIN.
    return query[:2] + bytes([0x80 | (query[2] & 0x01), 0x83]) + query[4:6] + bytes(6) + question(query)
def question(query):
    at = 12
    while at < len(query) and query[at] != 0:
        at += 1 + query[at]
    return query[12:at + 5]
while True:
    ready = select.select([server, sys.stdin], [], [])[0]
    if sys.stdin in ready:
        if not sys.stdin.readline():
            break
        answering = True
        for query, peer in held:
            server.sendto(no_such_name(query), peer)
        held = []
        print("released", flush=True)
    if server in ready:
        query, peer = server.recvfrom(4096)
        print("query", flush=True)
        if answering:
            server.sendto(no_such_name(query), peer)
        else:
            held.append((query, peer))
)";
        return Server.Start(PythonProgram(), {"-c", Script}) && WaitFor("ready\n", 1);
    }
    // Waits until count queries have come.
    bool WaitForQueries(size_t count) { return WaitFor("query\n", count); }
    // From now on every query is answered, the held ones first; once is enough.
    bool Release()
    {
        if (Released)
            return true;
        Released = Server.Write("answer\n") && WaitFor("released\n", 1);
        return Released;
    }
    std::string Errors() { return Server.ReadErrors(); }

private:
    bool WaitFor(const std::string& line, size_t count)
    {
        return TestPeers::WaitUntil(
            [&] {
                Output += Server.ReadOutput();
                size_t found = 0;
                for (size_t at = Output.find(line); at != std::string::npos; at = Output.find(line, at + 1))
                    ++found;
                return found >= count;
            },
            std::chrono::seconds(60));
    }

    ChildProcess Server;
    std::string Output;
    bool Released = false;
};

// The resolver's files for a name server on 127.0.0.1 that is waited for `seconds` and
// asked `attempts` times, and no search domains.
inline std::string ResolverConfiguration(int seconds, int attempts)
{
    return "nameserver 127.0.0.1\noptions timeout:" + std::to_string(seconds) + " attempts:" +
           std::to_string(attempts) + "\n";
}

}  // namespace PrivateNamespace

// Suite.Name runs body in a child under `unshare` with the flags given ("-m", "-n").
#define NAMESPACE_TEST(Suite, Name, ...)                                                                   \
    static void Suite##_##Name##_InNamespace();                                                              \
    [[maybe_unused]] static const bool Suite##_##Name##_Registered = PrivateNamespace::Register(             \
        #Suite "InNamespace", #Name, Suite##_##Name##_InNamespace, __FILE__, __LINE__);                      \
    TEST(Suite, Name)                                                                                        \
    {                                                                                                        \
        PrivateNamespace::RunChild(#Suite "InNamespace." #Name, {__VA_ARGS__});                            \
    }                                                                                                        \
    static void Suite##_##Name##_InNamespace()
