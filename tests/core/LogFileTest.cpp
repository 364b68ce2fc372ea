// The log file's lines: each with its local time in front, LF line ends, a peer's control
// characters escaped; and the core's log file appended to, from its start to its stop, in
// a file that reserves room ahead and in one that cannot.
#include "core/LogFile.h"
#include "core/NetworkCore.h"
#include "core/TerminalText.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// What AppendStamped adds behind text that is already there.
std::string Stamped(const std::string& taken, const std::string& stamp)
{
    std::string out = "before";
    AppendStamped(out, taken, stamp);
    return out.compare(0, 6, "before") == 0 ? out.substr(6) : "(what was there is gone) " + out;
}

}  // namespace

TEST(LogFile, TheStampIsTheLocalTimeToTheMillisecond)
{
    const char* zone = std::getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    setenv("TZ", "CET-1", 1);  // one hour east of UTC, no daylight saving
    tzset();
    // 2026-12-22T08:41:07.123 UTC
    const std::chrono::system_clock::time_point time{std::chrono::milliseconds(1'797'928'867'123)};
    EXPECT_EQ(LogFile::Stamp(time), "2026-12-22T09:41:07.123 ");
    EXPECT_EQ(LogFile::Stamp(time - std::chrono::milliseconds(123)), "2026-12-22T09:41:07.000 ");
    if (zone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Every line of an entry gets the stamp, the continuation lines too, so that a peer's text
// cannot begin a line of its own; controls other than tab are escaped.
TEST(LogFile, EveryLineBeginsWithTheStampAndControlsAreEscaped)
{
    const std::string stamp = "2026-12-22T09:41:07.123 ";
    const struct {
        const char* Name;
        std::string Taken;
        std::string File;
    } cases[] = {
        {"a forged line and an escape sequence",
         "Received: 'ok\r\n2026-01-01T00:00:00.000 Forged\x1b[2J\x07'\r\n"s,
         stamp + "Received: 'ok\n" + stamp + "2026-01-01T00:00:00.000 Forged\\x1b[2J\\x07'\n"},
        {"two entries", "one\r\ntwo\r\n", stamp + "one\n" + stamp + "two\n"},
        {"tab kept, DEL, C1 and bytes that are no UTF-8 escaped, letters kept",
         "\ta\x7f\xc2\x9b\xff\xc3\xbc\r\n"s, stamp + "\ta\\x7f\\xc2\\x9b\\xff\xc3\xbc\n"},
        {"a carriage return inside a line", "x\ry\r\n", stamp + "x\\x0dy\n"},
        {"an empty line", "\r\n", stamp + "\n"},
        {"a lone line feed, CRs before a line end", "a\nb\r\r\n", stamp + "a\n" + stamp + "b\\x0d\n"},
        {"a last line without its line end", "one\r\ntwo", stamp + "one\n" + stamp + "two\n"},
        {"nothing", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Stamped(c.Taken, stamp), c.File) << c.Name;
}

// Every byte value at every place of a line shorter than a block, of one block and of two
// blocks and a tail is kept or escaped as the terminal escapes it: the check that lets lines
// through whole reads sixteen bytes at a time.
TEST(LogFile, EachByteAtEachPlaceIsKeptOrEscapedAsOnATerminal)
{
    const std::string stamp = "S ";
    for (const size_t length : {9, 16, 37}) {
        for (int value = 0; value < 256; ++value) {
            if (value == '\n')
                continue;  // a line feed ends the line
            for (size_t place = 0; place < length; ++place) {
                std::string line(length, 'a');
                line[place] = char(value);
                ASSERT_EQ(Stamped(line + "\r\n", stamp), stamp + EscapeForTerminal(line) + "\n")
                    << "byte " << value << " at " << place << " of " << length;
            }
        }
    }
}

// What the core logs from the start to the stop is appended to the file, which keeps what
// it held; a new file gets mode 0644 (less the umask); a missing folder gives its errno.
TEST(LogFile, TheCoresLogFileIsAppendedToFromStartToStop)
{
    TempDirectory folder("LogFileTest");
    const std::string path = folder.Path + "/log.txt";
    const std::string fresh = folder.Path + "/fresh.txt";
    {
        std::ofstream(path) << "kept\n";
    }
    NetworkCore core({}, {});
    EXPECT_EQ(core.StartLogFile(folder.Path + "/no-such-folder/log.txt"), uint32_t(ENOENT));
    EXPECT_FALSE(core.IsLoggingToFile());
    core.Print("not in the file");
    ASSERT_EQ(core.StartLogFile(path), 0u);
    EXPECT_TRUE(core.IsLoggingToFile());
    core.Print("first");
    core.Print("second\nline");
    core.StopLogFile();
    EXPECT_FALSE(core.IsLoggingToFile());
    core.Print("after the stop");
    ASSERT_EQ(core.StartLogFile(fresh), 0u);
    core.Print("fresh");
    ASSERT_EQ(core.StartLogFile(path), 0u) << "a new start stops the file before";
    core.Print("again");
    core.StopLogFile();

    const std::string text = ReadWholeFile(path);
    ASSERT_TRUE(text.starts_with("kept\n")) << text;
    const LogFileLines lines = SplitLogFile(std::string_view(text).substr(5));
    EXPECT_TRUE(lines.Unstamped.empty()) << lines.Unstamped.front();
    EXPECT_TRUE(lines.EndsWithLineFeed);
    EXPECT_EQ(lines.Texts, (std::vector<std::string>{"first", "second", "line", "again"}));
    const LogFileLines freshLines = SplitLogFile(ReadWholeFile(fresh));
    EXPECT_EQ(freshLines.Texts, std::vector<std::string>{"fresh"});
    EXPECT_TRUE(freshLines.Unstamped.empty());
    struct stat status{};
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask);
}

// Megabytes of entries, into a file whose room is reserved ahead and into a named pipe,
// which cannot reserve: each gets every entry, and the file's size is what it holds. A
// short log takes no reserved room.
TEST(LogFile, EveryEntryReachesAFileThatReservesRoomAndOneThatCannot)
{
    constexpr int Entries = 100000;
    std::string expected;
    for (int i = 0; i < Entries; ++i)
        expected += "entry " + std::to_string(i) + " " + std::string(i % 197, 'x') + "\n";
    const auto logEntries = [&](NetworkCore& core) {
        for (int i = 0; i < Entries; ++i)
            core.Print("entry %d %s", i, std::string(i % 197, 'x').c_str());
        core.StopLogFile();
    };
    const auto texts = [](const std::string& text) {
        std::string joined;
        for (const std::string& line : SplitLogFile(text).Texts)
            joined += line + "\n";
        return joined;
    };
    TempDirectory folder("LogFileReserveTest");
    struct stat status{};

    const std::string shortLog = folder.Path + "/short.txt";
    {
        NetworkCore core({}, {});
        ASSERT_EQ(core.StartLogFile(shortLog), 0u);
        core.Print("a short log");
        core.StopLogFile();
    }
    ASSERT_EQ(stat(shortLog.c_str(), &status), 0);
    EXPECT_LT(uint64_t(status.st_blocks) * 512, uint64_t(1) << 20);

    const std::string path = folder.Path + "/log.txt";
    {
        NetworkCore core({}, {});
        ASSERT_EQ(core.StartLogFile(path), 0u);
        logEntries(core);
    }
    const std::string text = ReadWholeFile(path);
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(uint64_t(status.st_size), text.size());
    EXPECT_TRUE(texts(text) == expected);
    EXPECT_TRUE(SplitLogFile(text).Unstamped.empty());

    const std::string pipe = folder.Path + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int readEnd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) & ~O_NONBLOCK);
    std::string piped;
    {
        NetworkCore core({}, {});
        ASSERT_EQ(core.StartLogFile(pipe), 0u);
        // Once the pipe has a writer: a read before would find its end.
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;)
                piped.append(buffer, size_t(n));
        });
        logEntries(core);
        reader.join();
    }
    close(readEnd);
    EXPECT_TRUE(texts(piped) == expected);
}
