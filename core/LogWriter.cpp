/*
 * Moves log entries from the queue to a descriptor on a second thread. Run takes pieces, Convert
 * gathers them in one buffer, and WriteAll empties it before the next take. The first error goes
 * into FailedWith, and a queued signal then calls the failure handler.
 */
#include "core/LogWriter.h"

#include <cerrno>
#include <utility>

#include <poll.h>
#include <unistd.h>

LogWriter::LogWriter(LogQueue& queue, LogReader reader, int descriptor, Transform transform, FailureHandler failed)
    : Queue(queue), Reader(reader), Descriptor(descriptor), Convert(std::move(transform))
{
    QObject::connect(&Notifier, &LogWriterNotifier::WriteFailed, &Notifier,
                     [this, failed = std::move(failed)] { failed(FailedWith.load()); }, Qt::QueuedConnection);
    Thread = std::thread([this] { Run(); });
}

void LogWriter::Finish()
{
    // A second call, such as the destructor's after an explicit Finish, ends here.
    if (!Thread.joinable())
        return;
    Queue.StopWaitingForPending(Reader);
    Thread.join();
}

void LogWriter::Run()
{
    // After a failure entries are still taken, and dropped.
    std::string bytes;
    const auto convert = [this, &bytes](std::string_view entries) {
        if (FailedWith.load() == 0)
            Convert(entries, bytes);
    };
    while (Queue.WaitAndTakePieces(Reader, convert) != 0) {
        // Once FailedWith is set, bytes stays empty, so no further write is tried and WriteFailed
        // is emitted once.
        if (const int error = bytes.empty() ? 0 : WriteAll(Descriptor, bytes); error != 0) {
            FailedWith = error;
            emit Notifier.WriteFailed();
        }
        bytes.clear();
    }
}

int LogWriter::WriteAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(descriptor, bytes.data(), bytes.size());
        if (n > 0) {
            // A write may be partial: 4 of 10 bytes taken leaves 6 for the next round.
            bytes.remove_prefix(size_t(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Someone made the descriptor non-blocking: wait until the reader makes room.
            pollfd ready{descriptor, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            return errno;
        } else if (n == 0) {
            return EIO;
        }
    }
    return 0;
}
