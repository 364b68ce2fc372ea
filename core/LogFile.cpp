#include "core/LogFile.h"

#include "core/ByteScan.h"
#include "core/TerminalText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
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
    Reader = Queue.AddReader();
    Writer = std::make_unique<LogWriter>(
        Queue, Reader, Descriptor,
        [](std::string_view taken, std::string& bytes) {
            AppendStamped(bytes, taken, Stamp(std::chrono::system_clock::now()));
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

namespace {

// The first byte from at on that a line may not hold as it is, or end; the line's end (CR,
// LF) is such a byte too. Bytes from 0x80 on are negative and so below the space.
const char* FindNotPlain(const char* at, const char* const end)
{
    return ByteScan::FindFirst(at, end, [](auto bytes) {
        return ((bytes < ' ') & (bytes != '\t')) | (bytes == 0x7F);
    });
}

}  // namespace

void LogFile::AppendStamped(std::string& out, std::string_view taken, std::string_view stamp)
{
    out.reserve(out.size() + taken.size() + taken.size() / 8 + stamp.size());
    const char* at = taken.data();
    const char* const end = taken.data() + taken.size();
    while (at < end) {
        out += stamp;
        // Most lines need no escape: one pass finds their end and copies them as they are.
        const char* stop = FindNotPlain(at, end);
        if (stop == end || *stop == '\n' || (*stop == '\r' && stop + 1 < end && stop[1] == '\n')) {
            out.append(at, size_t(stop - at));
        } else {
            const char* lineFeed = static_cast<const char*>(std::memchr(stop, '\n', size_t(end - stop)));
            stop = lineFeed != nullptr ? lineFeed : end;
            if (stop < end && stop[-1] == '\r')
                --stop;  // CR LF is the queue's line end
            out += EscapeForTerminal(std::string_view(at, size_t(stop - at)));
        }
        out += '\n';
        at = stop == end ? end : stop + (*stop == '\r' ? 2 : 1);
    }
}
