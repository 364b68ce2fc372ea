#pragma once
// The worker thread that drives the engine, and the window calls it makes.
//
// Owner and threads: the network core owns one Worker and uses it from its owner's thread
// only (Start, Join, IsRunning), the thread that constructed it, whose Qt event loop
// carries the calls. The thread itself may ask for a call on the owner's thread with
// CallOnUiThread: the call is carried out there while the worker waits. Join serves
// those calls while it waits for the thread to end, so joining can never deadlock against
// a worker that is still talking to a front end.

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Tells the user-interface thread that window calls are waiting. The connection that
// carries the note is made on that thread, so the worker hands nothing over through Qt's
// queue but the note itself: ThreadSanitizer cannot see the locks inside Qt that would
// order such a hand-over.
class WindowCallNotifier : public QObject {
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
    // Waits for the thread to end, carrying out its window calls meanwhile.
    void Join();
    // A thread was started and has not been joined yet.
    bool IsRunning() const { return Thread.joinable(); }

    // On the worker thread: runs call on the user-interface thread and returns when it
    // has been carried out.
    void CallOnUiThread(std::function<void()> call);

private:
    struct WindowCall {
        std::function<void()> Call;
        bool Done = false;
    };

    // Carries out every waiting window call. User-interface thread.
    void RunWindowCalls();

    WindowCallNotifier Notifier;
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<WindowCall*> Calls;
    bool Finished = false;
};
