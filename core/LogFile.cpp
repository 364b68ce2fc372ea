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

// One file logged to, from its open to its drain's end.
struct LogFile::Session {
    std::string Path;
    int Descriptor = -1;
    LogReader Reader = LogReader::First;
    bool Regular = false;
    bool Told = false;  // its ending, or that it needs none; owner's thread
    // What the writer has written since the start, and the file's room reserved so far,
    // up to here; the writing thread's.
    uint64_t BytesWritten = 0;
    uint64_t ReservedEnd = 0;
    bool Reserving = true;  // until the file system cannot reserve
    // The drain's, until Drained is set.
    LogWriterEnd End;
    std::atomic<bool> Drained{false};
    std::thread Drain;
    std::unique_ptr<LogWriter> Writer;  // last: its thread ends before what it uses
};

LogFile::LogFile(LogQueue& queue, EndedHandler ended) : Queue(queue), OnEnded(std::move(ended))
{
    QObject::connect(&DrainEnded, &LogNote::Posted, &DrainEnded, [this] { ReapDrains(); }, Qt::QueuedConnection);
}

LogFile::~LogFile()
{
    Quiet = true;
    Finish(std::chrono::steady_clock::now() + LogWriter::DrainLimit);
}

uint32_t LogFile::Start(const std::string& path)
{
    Stop();
    // Not blocking at the open: a named pipe without a reader fails at once instead of
    // holding the owner's thread; the writes then block as usual.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (descriptor < 0)
        return uint32_t(errno);
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    auto session = std::make_unique<Session>();
    Session& file = *session;
    struct stat status {};
    file.Regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    file.Path = path;
    file.Descriptor = descriptor;
    file.Reader = Queue.AddReader();
    // A JSON entry carries its time, and holds nothing to escape.
    const bool stamped = Queue.Format() == LogFormat::Text;
    file.Writer = std::make_unique<LogWriter>(
        Queue, file.Reader, file.Descriptor,
        [&file, stamped](std::string_view taken, std::string& bytes) {
            const size_t before = bytes.size();
            if (stamped)
                AppendStamped(bytes, taken, Stamp(std::chrono::system_clock::now()));
            else
                AppendWithLineFeeds(bytes, taken);
            ReserveAhead(file, bytes.size() - before, bytes.size());
        },
        [this, &file](int error) { Failed(file, error); });
    Current = std::move(session);
    return 0;
}

void LogFile::Stop()
{
    if (!Current)
        return;
    // A regular file takes what is pending at the disk's pace, so it is written here and
    // in the file on return; a pipe, a terminal or a socket may have a reader that stalls.
    if (!Current->Regular) {
        Retire(std::move(Current));
        return;
    }
    Close(*Current, std::chrono::steady_clock::now() + LogWriter::DrainLimit, -1);
    TellEnd(*Current, nullptr);
    Current.reset();
}

const std::string& LogFile::Path() const
{
    static const std::string None;
    return Current ? Current->Path : None;
}

void LogFile::Retire(std::unique_ptr<Session> session)
{
    Session& file = *session;
    const auto deadline = std::chrono::steady_clock::now() + LogWriter::DrainLimit;
    Draining.push_back(std::move(session));
    file.Drain = std::thread([this, &file, deadline] {
        Close(file, deadline, -1);
        file.Drained = true;
        emit DrainEnded.Posted();
    });
}

std::vector<LogFile::Ending> LogFile::Finish(std::chrono::steady_clock::time_point deadline, int wakeDescriptor)
{
    std::vector<Ending> told;
    if (Current) {
        Close(*Current, deadline, wakeDescriptor);
        TellEnd(*Current, &told);
        Current.reset();
    }
    // Each drain keeps the limit it got when its file was stopped.
    for (const std::unique_ptr<Session>& file : Draining) {
        file->Drain.join();
        TellEnd(*file, &told);
    }
    Draining.clear();
    return told;
}

void LogFile::ReapDrains()
{
    for (auto file = Draining.begin(); file != Draining.end();) {
        if (!(*file)->Drained.load()) {
            ++file;
            continue;
        }
        (*file)->Drain.join();
        TellEnd(**file, nullptr);
        file = Draining.erase(file);
    }
}

void LogFile::Close(Session& file, std::chrono::steady_clock::time_point deadline, int wakeDescriptor)
{
    file.End = file.Writer->Finish(deadline, wakeDescriptor);  // what is pending, unless the reader has gone
    Queue.RemoveReader(file.Reader);
    close(file.Descriptor);
    file.Descriptor = -1;
}

void LogFile::ReserveAhead(Session& file, size_t added, size_t bytes)
{
    // Blocks reserved a few MiB at a time (kept past the end, so the size stays that of
    // what was written) spare ext4 and its kind a reservation at every write: that halved
    // the kernel's time per byte here. Only a run that writes much reserves, so that a
    // short log does not take 8 MiB of disk; the room left reserved when the file is
    // closed is used by the next appends, since giving it back could cut another writer's
    // bytes.
    constexpr uint64_t Step = 8 * 1024 * 1024;
    file.BytesWritten += added;
    struct stat status {};
    if (!file.Reserving || file.BytesWritten < Step || fstat(file.Descriptor, &status) != 0)
        return;
    const uint64_t end = uint64_t(status.st_size);
    if (end + bytes <= file.ReservedEnd)
        return;
    file.ReservedEnd = end + bytes + Step;
    // Not every file can reserve (a pipe, a device, some file systems); a disk that is
    // short fails the write itself, which is reported as ever.
    if (fallocate(file.Descriptor, FALLOC_FL_KEEP_SIZE, off_t(end), off_t(file.ReservedEnd - end)) != 0)
        file.Reserving = false;
}

void LogFile::Failed(Session& file, int error)
{
    if (file.Told)
        return;
    // Nobody waits for the file any more; the writer, finding its reader gone, ends.
    Queue.RemoveReader(file.Reader);
    const bool current = &file == Current.get();
    if (current)
        Retire(std::move(Current));
    Tell(file, {file.Path, error, 0, current}, nullptr);
}

void LogFile::TellEnd(Session& file, std::vector<Ending>* told)
{
    if (file.End.Error != 0)
        Tell(file, {file.Path, file.End.Error, 0, false}, told);
    else if (file.End.UnwrittenLines > 0)
        Tell(file, {file.Path, 0, file.End.UnwrittenLines, false}, told);
}

void LogFile::Tell(Session& file, Ending ending, std::vector<Ending>* told)
{
    if (std::exchange(file.Told, true))
        return;
    if (OnEnded && !Quiet)
        OnEnded(ending);
    if (told != nullptr)
        told->push_back(std::move(ending));
}

std::string LogFile::OpenFailureText(const std::string& path, uint32_t error)
{
    return "Cannot log to " + path + ": " + std::strerror(int(error));
}

std::string LogFile::EndingText(const Ending& ending)
{
    const std::string reason =
        ending.Error != 0 ? std::strerror(ending.Error) : LogWriter::UnwrittenText(ending.UnwrittenLines);
    return "Log file " + ending.Path + ": " + reason + ". Logging to the file ended.";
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
