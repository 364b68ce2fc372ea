#pragma once
// SIGINT and SIGTERM as events of the owner's loop, so that they end the program through
// its close steps. Owner and threads: one object, on the thread of the application object.

#include <QSocketNotifier>

#include <functional>
#include <memory>

class EndSignals {
public:
    // Blocks both signals in the calling thread and in every thread it starts later; call
    // it before any thread starts. False when the signals cannot be blocked.
    static bool Block();

    // received: called on this thread with the signal's number. Needs Block() first.
    explicit EndSignals(std::function<void(int signal)> received);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when no descriptor for the signals could be made; they are then unblocked in
    // this thread and end the program without its close steps.
    bool IsValid() const { return Descriptor >= 0; }
    // Readable while an end signal waits to be read (-1 without the descriptor): what a
    // wait in the close steps watches for a second one.
    int PendingDescriptor() const { return Descriptor; }

private:
    void Read();

    int Descriptor = -1;
    std::function<void(int)> Received;
    std::unique_ptr<QSocketNotifier> Notifier;
};
