// The count of running copies, across real processes.
#include "window/DemoDialog.h"
#include "window/InstanceCounter.h"
#include "tests/support/Process.h"

#include <QPoint>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The count file that the copies in `directory` share.
std::string CountFile(const TempDirectory& directory)
{
    return directory.Path + "/" + InstanceCounter::Name + "." + std::to_string(geteuid()) + ".count";
}

bool ReadAll(int descriptor, void* data, size_t length)
{
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = read(descriptor, bytes, length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

// One running copy of the program as far as the count goes: a child process that
// releases once and then lives, holding its counter, until told to end or killed.
class Copy {
public:
    explicit Copy(const std::string& directory)
    {
        int result[2];
        int control[2];
        if (pipe2(result, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            close(result[0]);
            close(control[1]);
            int64_t reply = -1;
            {
                InstanceCounter counter(directory);
                const std::optional<uint32_t> previous = counter.Release();
                reply = previous ? int64_t(*previous) : -1;
                (void)!write(result[1], &reply, sizeof reply);
                char stop;
                (void)!read(control[0], &stop, 1);  // a byte, or the test process is gone
            }
            _exit(0);
        }
        close(result[1]);
        close(control[0]);
        Control = control[1];
        int64_t reply = -2;
        if (Pid > 0 && ReadAll(result[0], &reply, sizeof reply))
            Previous = reply;
        close(result[0]);
    }
    ~Copy()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            Wait();
        }
        if (Control >= 0)
            close(Control);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    void End()
    {
        const char stop = 1;
        (void)!write(Control, &stop, 1);
        Wait();
    }
    void Kill()
    {
        kill(Pid, SIGKILL);
        Wait();
    }

    int64_t Previous = -2;  // the count before this copy's release; -1 for none

private:
    void Wait()
    {
        if (Pid > 0) {
            int status;
            while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
            }
            Pid = -1;
        }
    }
    pid_t Pid = -1;
    int Control = -1;
};

TEST(InstanceCounterTest, CopiesCountAcrossProcessesAndStartAgainOnceNoneRuns)
{
    TempDirectory directory("InstanceCounterTest");
    ASSERT_FALSE(directory.Path.empty());

    // Three in a row, then a fourth: each gets the count of those before it.
    std::vector<std::unique_ptr<Copy>> copies;
    for (int64_t expected : {0, 1, 2, 3}) {
        copies.push_back(std::make_unique<Copy>(directory.Path));
        EXPECT_EQ(copies.back()->Previous, expected);
    }
    // The window offsets that these counts give.
    const QPoint offsets[] = {QPoint(-238, 0), QPoint(238, 204), QPoint(238, -204), QPoint(-238, 0)};
    for (uint32_t count = 0; count < 4; ++count)
        EXPECT_EQ(DemoDialog::InstanceOffset(count), offsets[count]) << count;

    // A copy that dies does not reset the count while others still run.
    copies[0]->Kill();
    copies.push_back(std::make_unique<Copy>(directory.Path));
    EXPECT_EQ(copies.back()->Previous, 4);

    // All end, one of them killed: the next copy is the first again.
    copies[1]->End();
    copies[2]->Kill();
    copies[3]->End();
    copies[4]->End();
    Copy next(directory.Path);
    EXPECT_EQ(next.Previous, 0);
    Copy after(directory.Path);
    EXPECT_EQ(after.Previous, 1);
}

TEST(InstanceCounterTest, ACountThatCannotBeReadOrRaisedGivesNone)
{
    TempDirectory directory("InstanceCounterTest");
    ASSERT_FALSE(directory.Path.empty());

    InstanceCounter running(directory.Path);
    ASSERT_EQ(running.Release(), std::optional<uint32_t>(0));
    ASSERT_EQ(running.Release(), std::optional<uint32_t>(1));

    const auto setCount = [&directory](const char* text) { std::ofstream(CountFile(directory)) << text; };
    const auto count = [&directory] {
        std::ifstream file(CountFile(directory));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };

    // At the maximum the release fails and the count stays.
    setCount("100\n");
    InstanceCounter another(directory.Path);
    EXPECT_EQ(another.Release(), std::nullopt);
    EXPECT_EQ(count(), "100\n");
    setCount("99\n");
    EXPECT_EQ(another.Release(), std::optional<uint32_t>(99));
    EXPECT_EQ(count(), "100\n");

    for (const char* garbage : {"", "abc", "-1\n", "12x\n", "99999999999\n"}) {
        SCOPED_TRACE(garbage);
        setCount(garbage);
        EXPECT_EQ(running.Release(), std::nullopt);
    }

    // A count file that is a link is not followed, and a missing directory gives nothing.
    std::filesystem::remove(CountFile(directory));
    std::filesystem::create_symlink(directory.Path + "/elsewhere", CountFile(directory));
    EXPECT_EQ(running.Release(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(directory.Path + "/elsewhere"));
    InstanceCounter nowhere(directory.Path + "/missing");
    EXPECT_EQ(nowhere.Release(), std::nullopt);
}

}  // namespace
