#include "core/LogFile.h"

#include "core/TerminalText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFile::LogFile(LogQueue& queue, EndedHandler ended) : Queue(queue), OnEnded(std::move(ended)) {}

uint32_t LogFile::Start(const std::string& path)
{
    Stop();
    // Not blocking at the open: a named pipe without a reader fails at once instead of
    // holding the owner's thread; the writes then block as usual.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (descriptor < 0)
        return uint32_t(errno);
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    FilePath = path;
    Descriptor = descriptor;
    Failed = false;
    BytesWritten = 0;
    ReservedEnd = 0;
    Reserving = true;
    Reader = Queue.AddReader();
    Writer = std::make_unique<LogWriter>(
        Queue, Reader, Descriptor,
        [this](std::string_view taken, std::string& bytes) {
            const size_t before = bytes.size();
            AppendStamped(bytes, taken, Stamp(std::chrono::system_clock::now()));
            ReserveAhead(bytes.size() - before, bytes.size());
        },
        [this](int error) { Ended(error); });
    return 0;
}

void LogFile::Stop()
{
    if (!Writer)
        return;
    Close();
    Writer.reset();
}

void LogFile::Close()
{
    Writer->Finish();  // what is pending is written, unless the reader has gone
    Queue.RemoveReader(Reader);
    if (Descriptor >= 0)
        close(Descriptor);
    Descriptor = -1;
}

void LogFile::ReserveAhead(size_t added, size_t bytes)
{
    // Blocks reserved a few MiB at a time (kept past the end, so the size stays that of
    // what was written) spare ext4 and its kind a reservation at every write: that halved
    // the kernel's time per byte here. Only a run that writes much reserves, so that a
    // short log does not take 8 MiB of disk; the room left reserved when the file is
    // closed is used by the next appends, since giving it back could cut another writer's
    // bytes.
    constexpr uint64_t Step = 8 * 1024 * 1024;
    BytesWritten += added;
    struct stat file {};
    if (!Reserving || BytesWritten < Step || fstat(Descriptor, &file) != 0)
        return;
    const uint64_t end = uint64_t(file.st_size);
    if (end + bytes <= ReservedEnd)
        return;
    ReservedEnd = end + bytes + Step;
    // Not every file can reserve (a pipe, a device, some file systems); a disk that is
    // short fails the write itself, which is reported as ever.
    if (fallocate(Descriptor, FALLOC_FL_KEEP_SIZE, off_t(end), off_t(ReservedEnd - end)) != 0)
        Reserving = false;
}

void LogFile::Ended(int error)
{
    if (Failed || !Writer)
        return;
    Failed = true;
    // Nobody waits for the file any more; the writer, finding its reader gone, ends. The
    // writer itself stays until Stop or Start: this runs in its own notification.
    Queue.RemoveReader(Reader);
    Close();
    if (OnEnded)
        OnEnded(error);
}

std::string LogFile::OpenFailureText(const std::string& path, uint32_t error)
{
    return "Cannot log to " + path + ": " + std::strerror(int(error));
}

std::string LogFile::Stamp(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds = std::time_t(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    const int milliseconds = int(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + length, sizeof text - length, ".%03d ", milliseconds);
    return text;
}
