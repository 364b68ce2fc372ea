#include "core/LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Ignored by default and unused otherwise, so its handler changes nothing for anyone who
// sends it; only a handler (not SIG_IGN) makes a blocked write() return.
constexpr int InterruptSignal = SIGURG;
constexpr std::chrono::milliseconds InterruptRepeat{10};
constexpr std::chrono::milliseconds WakeLook{20};

void Interrupted(int) {}

void InstallInterruptHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = Interrupted;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the write returns EINTR
        sigaction(InterruptSignal, &action, nullptr);
    });
}

bool IsReadable(int descriptor)
{
    pollfd ready{descriptor, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

}  // namespace

LogWriter::LogWriter(LogQueue& queue, LogReader reader, int descriptor, Transform transform, FailureHandler failed)
    : Queue(queue), Reader(reader), Descriptor(descriptor), Convert(std::move(transform))
{
    QObject::connect(&Notifier, &LogNote::Posted, &Notifier,
                     [this, failed = std::move(failed)] { failed(FailedWith.load()); }, Qt::QueuedConnection);
    Thread = std::thread([this] { Run(); });
}

LogWriterEnd LogWriter::Finish(std::chrono::steady_clock::time_point deadline, int wakeDescriptor)
{
    if (!Thread.joinable())
        return End;
    Queue.StopWaitingForPending(Reader);
    if (!WaitForEnd(deadline, wakeDescriptor))
        Abandon();
    Thread.join();
    End.Error = FailedWith.load();
    End.UnwrittenLines = UnwrittenLines;
    return End;
}

bool LogWriter::WaitForEnd(std::chrono::steady_clock::time_point deadline, int wakeDescriptor)
{
    std::unique_lock<std::mutex> lock(EndLock);
    while (!Ended && std::chrono::steady_clock::now() < deadline) {
        // The wake descriptor is looked at now and then: a second end signal need not be
        // seen sooner than a person notices.
        const auto until = wakeDescriptor < 0 ? deadline : std::min(deadline, std::chrono::steady_clock::now() + WakeLook);
        if (EndChanged.wait_until(lock, until, [this] { return Ended; }))
            break;
        if (wakeDescriptor >= 0 && IsReadable(wakeDescriptor))
            break;
    }
    return Ended;
}

void LogWriter::Abandon()
{
    Abandoned = true;
    InstallInterruptHandler();
    // Repeated: a signal that comes just before the thread enters write() is lost on it.
    std::unique_lock<std::mutex> lock(EndLock);
    while (!Ended) {
        pthread_kill(Thread.native_handle(), InterruptSignal);
        EndChanged.wait_for(lock, InterruptRepeat, [this] { return Ended; });
    }
}

void LogWriter::Run()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, InterruptSignal);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
    // After a failure entries are still taken, and dropped.
    std::string bytes;
    const auto convert = [this, &bytes](std::string_view entries) {
        if (FailedWith.load() == 0)
            Convert(entries, bytes);
    };
    while (Queue.WaitAndTakePieces(Reader, convert) != 0) {
        std::string_view rest = bytes;
        if (const int error = rest.empty() ? 0 : WriteOut(Descriptor, rest, &Abandoned); error == ECANCELED) {
            // What is left is counted, not written: each line ends in LF however it is written.
            UnwrittenLines = LogQueue::CountLines(rest);
            while (Queue.WaitAndTakePieces(Reader, [this](std::string_view entries) {
                UnwrittenLines += LogQueue::CountLines(entries);
            }) != 0) {
            }
            break;
        } else if (error != 0) {
            FailedWith = error;
            emit Notifier.Posted();
        }
        bytes.clear();
    }
    const std::lock_guard<std::mutex> lock(EndLock);
    Ended = true;
    EndChanged.notify_all();
}

std::string LogWriter::UnwrittenText(uint64_t lines)
{
    return lines == 1 ? "the last line of the log was not written"
                      : "the last " + std::to_string(lines) + " lines of the log were not written";
}

int LogWriter::WriteOut(int descriptor, std::string_view& bytes, const std::atomic<bool>* abandoned)
{
    while (!bytes.empty()) {
        const ssize_t n = write(descriptor, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            continue;
        }
        const int error = n == 0 ? EIO : errno;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Someone made the descriptor non-blocking: wait until the reader makes room.
            pollfd ready{descriptor, POLLOUT, 0};
            if (poll(&ready, 1, -1) >= 0 || errno != EINTR)
                continue;
        } else if (error != EINTR) {
            return error;
        }
        if (abandoned != nullptr && abandoned->load())
            return ECANCELED;
    }
    return 0;
}
