/*
 * Runs one body at a time on a thread and lets it have calls carried out by the owner's thread. A
 * call is queued under Lock, then served by whichever comes first: the queued Qt signal or a Join
 * in progress. Changed reports new calls, completed calls and the body's end.
 */
#include "core/Worker.h"

#include <system_error>

Worker::Worker()
{
    QObject::connect(&Notifier, &OwnerCallNotifier::CallsWaiting, &Notifier, [this] { RunOwnerCalls(); },
                     Qt::QueuedConnection);
}

bool Worker::Start(std::function<void()> body)
{
    // Assigning to a std::thread that is still joinable would terminate the program.
    Join();
    {
        std::lock_guard<std::mutex> lock(Lock);
        Finished = false;
    }
    try {
        Thread = std::thread([this, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(Lock);
            Finished = true;
            Changed.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Worker::Join()
{
    if (!Thread.joinable())
        return;
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        Changed.wait(lock, [this] { return Finished || !Calls.empty(); });
        if (!Calls.empty()) {
            // RunOwnerCalls takes Lock itself, and the mutex is not recursive.
            lock.unlock();
            RunOwnerCalls();
            lock.lock();
            continue;
        }
        break;
    }
    lock.unlock();
    Thread.join();
}

void Worker::CallOnOwnerThread(std::function<void()> call)
{
    // Lives on the worker's stack while Calls holds its address, so this function must not return
    // before Done.
    OwnerCall ownerCall{std::move(call)};
    std::unique_lock<std::mutex> lock(Lock);
    Calls.push_back(&ownerCall);
    Changed.notify_all();  // a Join in progress serves it
    lock.unlock();
    emit Notifier.CallsWaiting();
    lock.lock();
    Changed.wait(lock, [&] { return ownerCall.Done; });
}

void Worker::RunOwnerCalls()
{
    std::unique_lock<std::mutex> lock(Lock);
    while (!Calls.empty()) {
        OwnerCall* next = Calls.front();
        Calls.pop_front();
        lock.unlock();
        next->Call();
        lock.lock();
        next->Done = true;
        Changed.notify_all();
    }
}
