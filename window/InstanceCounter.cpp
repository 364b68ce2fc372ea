#include "window/InstanceCounter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

// Opens (creating it if needed) a regular file of our own; a link or somebody else's
// file under the name is refused, since the directory may be a shared one such as /tmp.
int OpenOwnFile(const std::string& path, int access)
{
    const int descriptor = ::open(path.c_str(), access | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return -1;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

int Lock(int descriptor, int operation)
{
    int result;
    do
        result = ::flock(descriptor, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : Value(descriptor) {}
    ~Descriptor()
    {
        if (Value >= 0)
            ::close(Value);  // also drops the flock
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return Value; }
    int Take()
    {
        const int value = Value;
        Value = -1;
        return value;
    }

private:
    int Value;
};

std::optional<uint32_t> ReadCount(int descriptor)
{
    char text[32];
    const ssize_t length = ::pread(descriptor, text, sizeof text, 0);
    if (length <= 0 || size_t(length) >= sizeof text)
        return std::nullopt;
    std::string_view digits(text, size_t(length));
    if (digits.back() == '\n')
        digits.remove_suffix(1);
    uint32_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return count;
}

bool WriteCount(int descriptor, uint32_t count)
{
    char text[16];
    char* end = std::to_chars(text, text + sizeof text - 1, count).ptr;
    *end++ = '\n';
    const auto length = end - text;
    return ::pwrite(descriptor, text, size_t(length), 0) == length && ::ftruncate(descriptor, length) == 0;
}

}  // namespace

InstanceCounter::InstanceCounter(std::string directory)
{
    if (directory.empty())
        directory = DefaultDirectory();
    const std::string base = directory + "/" + Name + "." + std::to_string(::geteuid());
    RunningPath = base + ".running";
    CountPath = base + ".count";
}

InstanceCounter::~InstanceCounter()
{
    if (RunningDescriptor >= 0)
        ::close(RunningDescriptor);
}

std::string InstanceCounter::DefaultDirectory()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return runtime;
    return "/tmp";
}

bool InstanceCounter::JoinRunning(bool& alone)
{
    Descriptor running(OpenOwnFile(RunningPath, O_RDONLY));
    if (running.Get() < 0)
        return false;
    // Every copy takes its shared lock while it holds the count lock, so nobody else
    // probes or joins at the same time and the two steps below cannot be raced.
    alone = Lock(running.Get(), LOCK_EX | LOCK_NB) == 0;
    if (!alone && errno != EWOULDBLOCK)
        return false;
    if (Lock(running.Get(), LOCK_SH) != 0)
        return false;
    RunningDescriptor = running.Take();
    return true;
}

std::optional<uint32_t> InstanceCounter::Release()
{
    const Descriptor count(OpenOwnFile(CountPath, O_RDWR));
    if (count.Get() < 0 || Lock(count.Get(), LOCK_EX) != 0)
        return std::nullopt;

    bool alone = false;
    if (RunningDescriptor < 0 && !JoinRunning(alone))
        return std::nullopt;

    // Alone: whatever the file holds was left by copies that have ended.
    const std::optional<uint32_t> previous = alone ? std::optional<uint32_t>(0) : ReadCount(count.Get());
    if (!previous || *previous >= MaximumCount)
        return std::nullopt;
    if (!WriteCount(count.Get(), *previous + 1))
        return std::nullopt;
    return previous;
}
