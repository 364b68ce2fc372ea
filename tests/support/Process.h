#pragma once
// What the tests read and change about a process: its memory and CPU time, its descriptor
// limit, a temporary folder of its own, and the Python that runs helper peers.
#include "tests/support/TestPeers.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A size from a process's status, such as "VmRSS:" or "VmHWM:" (the peak), in bytes.
inline uint64_t ProcessStatusBytes(long long pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(std::strlen(field))) * 1024;
    return 0;
}

inline uint64_t ProcessStatusBytes(const char* field)
{
    return ProcessStatusBytes(getpid(), field);
}

// CPU seconds this process has used so far.
inline double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds another process has used so far.
inline double CpuSeconds(long long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The numbers of this process's open descriptors.
inline std::set<int> OpenDescriptorNumbers()
{
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(entry.path().filename().string()));
    return open;
}

// Lowers this process's limit so that `spare` descriptors beyond those it holds now are
// free below it: a new descriptor takes the lowest free number under the limit, and
// inherited ones may sit far above.
// `saved` receives the limit before.
inline bool LimitDescriptorsToOpenPlus(rlim_t spare, rlimit& saved)
{
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return false;
    rlimit limit = saved;
    const std::set<int> open = OpenDescriptorNumbers();
    rlim_t below = 0;
    for (rlim_t free = 0; free < spare; ++below)
        free += open.contains(int(below)) ? 0 : 1;
    limit.rlim_cur = std::min(limit.rlim_cur, below);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Lowers the process's descriptor limit to what is open now and fills the free numbers
// below it, so that the next descriptor anyone asks for is refused (EMFILE); the old limit
// comes back with the object.
class DescriptorLimit {
public:
    DescriptorLimit()
    {
        getrlimit(RLIMIT_NOFILE, &Saved);
        int highest = 2;
        for (int open : OpenDescriptorNumbers())
            highest = std::max(highest, open);
        rlimit lowered = Saved;
        lowered.rlim_cur = rlim_t(highest) + 1;
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        for (int filler = open("/dev/null", O_RDONLY | O_CLOEXEC); filler >= 0;
             filler = open("/dev/null", O_RDONLY | O_CLOEXEC))
            Fillers.emplace_back(filler);
        Applied = errno == EMFILE;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &Saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool Applied = false;

private:
    rlimit Saved{};
    std::vector<TestPeers::Fd> Fillers;
};

// A new folder under the system's temporary folder, removed with everything in it when
// the object goes; Path is empty when it could not be made.
class TempDirectory {
public:
    explicit TempDirectory(const std::string& prefix)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr)
            Path = pattern;
    }
    ~TempDirectory()
    {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    std::string Path;
};

// The Python that runs the helper peers and servers written in it.
inline std::string PythonProgram()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}
