#pragma once
// The worker thread that drives the engine, and the calls it makes on its owner's thread.
//
// Owner and threads: the network core owns one Worker and uses it from its owner's thread
// only (Start, Join, IsRunning), the thread that constructed it, whose Qt event loop
// carries the calls. The thread itself may ask for a call on the owner's thread with
// CallOnOwnerThread: the call is carried out there while the worker waits. Join serves
// those calls while it waits for the thread to end, so joining can never deadlock against
// a worker that is still talking to a front end.

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Tells the owner's thread that calls are waiting. The connection that carries the note
// is made on that thread, so the worker hands nothing over through Qt's queue but the
// note itself: ThreadSanitizer cannot see the locks inside Qt that would
// order such a hand-over.
class OwnerCallNotifier : public QObject {
    Q_OBJECT
signals:
    void CallsWaiting();
};

class Worker {
public:
    // Calls are delivered through the event loop of the thread that constructs the worker.
    Worker();
    ~Worker() { Join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts body on a new thread. False when no thread could be started.
    bool Start(std::function<void()> body);
    // Waits for the thread to end, carrying out its calls meanwhile.
    void Join();
    // A thread was started and has not been joined yet.
    bool IsRunning() const { return Thread.joinable(); }

    // On the worker thread: runs call on the owner's thread and returns when it
    // has been carried out.
    void CallOnOwnerThread(std::function<void()> call);

private:
    struct OwnerCall {
        std::function<void()> Call;
        bool Done = false;
    };

    // Carries out every waiting call. Owner's thread.
    void RunOwnerCalls();

    OwnerCallNotifier Notifier;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<OwnerCall*> Calls;
    bool Finished = false;
};
