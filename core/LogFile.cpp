#include "core/LogFile.h"

#include "core/TerminalText.h"

#include <algorithm>
#include <array>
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
        [](std::string_view taken) { return Stamped(taken, Stamp(std::chrono::system_clock::now())); },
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

// The bytes a line may hold as they are: printable ASCII and tab.
constexpr std::array<bool, 256> Plain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[size_t(c)] = true;
    plain['\t'] = true;
    return plain;
}();

// Whether every byte of line may stay as it is. Eight bytes at a time: a word without a
// byte below 0x20 or above 0x7E is plain; only a word with one (a tab, say) is looked
// at byte by byte.
bool IsPlain(std::string_view line)
{
    constexpr uint64_t Ones = 0x0101010101010101u;
    constexpr uint64_t Highs = 0x8080808080808080u;
    const auto plainBytes = [](const char* bytes, size_t count) {
        return std::all_of(bytes, bytes + count, [](char c) { return Plain[uint8_t(c)]; });
    };
    size_t at = 0;
    for (; at + 8 <= line.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, line.data() + at, 8);
        const uint64_t below = (word - Ones * 0x20) & ~word & Highs;
        const uint64_t above = ((word + Ones * (127 - 0x7E)) | word) & Highs;
        if ((below | above) != 0 && !plainBytes(line.data() + at, 8))
            return false;
    }
    return plainBytes(line.data() + at, line.size() - at);
}

}  // namespace

std::string LogFile::Stamped(std::string_view taken, std::string_view stamp)
{
    std::string out;
    out.reserve(taken.size() + taken.size() / 8 + stamp.size());
    const char* at = taken.data();
    const char* const end = taken.data() + taken.size();
    while (at < end) {
        const char* lineFeed = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        const char* next = lineFeed != nullptr ? lineFeed + 1 : end;
        if (lineFeed == nullptr)
            lineFeed = end;
        if (lineFeed > at && lineFeed < end && lineFeed[-1] == '\r')
            --lineFeed;  // CR LF is the queue's line end
        const std::string_view line(at, size_t(lineFeed - at));
        out += stamp;
        // Most lines need no escape: they are copied as they are.
        if (IsPlain(line))
            out += line;
        else
            out += EscapeForTerminal(line);
        out += '\n';
        at = next;
    }
    return out;
}
