#pragma once
// What the whole-program benchmarks measure about the window's thread: the gaps between
// the ticks of a timer of their own there, and how long an event posted to it from another
// thread waits to be handled (a stand-in for input), and the peak resident memory.

#include "bench/BenchSupport.h"
#include "tests/support/Process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace Bench::Window {

// Starts the peak resident size again from the current size (Linux 4.0 and later).
inline bool ResetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

inline uint64_t PeakMiB()
{
    return ProcessStatusBytes("VmHWM:") >> 20;
}

// Runs the event loop until `done` holds.
template <typename Done>
void RunUntil(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// The gaps between the ticks of a timer of the window's period on the window's thread.
class TickGaps {
public:
    explicit TickGaps(int periodMs)
    {
        Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            Gaps.push_back(double(SinceTick.nsecsElapsed()) / 1e6);
            SinceTick.restart();
        });
        SinceTick.start();
        Timer.start(periodMs);
    }
    void Stop() { Timer.stop(); }
    double Percentile(double fraction) const { return Gaps.empty() ? 0 : Bench::Percentile(Gaps, fraction); }
    const std::vector<double>& Samples() const { return Gaps; }

private:
    QElapsedTimer SinceTick;
    QTimer Timer;
    std::vector<double> Gaps;
};

// A thread that posts an event to the window's thread every PeriodMs with its send time;
// the window's thread records receive - send.
class PostedLatency {
public:
    static constexpr int PeriodMs = 5;

    explicit PostedLatency(QObject& receiver) : Receiver(receiver)
    {
        Poster = std::thread([this] {
            std::unique_lock<std::mutex> lock(StopLock);
            while (!Stopped.wait_for(lock, std::chrono::milliseconds(PeriodMs), [this] { return StopAsked; })) {
                const auto sent = std::chrono::steady_clock::now();
                QMetaObject::invokeMethod(
                    &Receiver,
                    [this, sent] {
                        const auto waited = std::chrono::steady_clock::now() - sent;
                        Latencies.push_back(std::chrono::duration<double, std::milli>(waited).count());
                    },
                    Qt::QueuedConnection);
            }
        });
    }
    PostedLatency(const PostedLatency&) = delete;
    PostedLatency& operator=(const PostedLatency&) = delete;
    ~PostedLatency() { Stop(); }

    // Stops posting and handles what was posted already.
    void Stop()
    {
        if (!Poster.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(StopLock);
            StopAsked = true;
        }
        Stopped.notify_all();
        Poster.join();
        QCoreApplication::sendPostedEvents(&Receiver);
    }
    // Milliseconds each posted event waited; window thread only, after Stop.
    const std::vector<double>& Samples() const { return Latencies; }

private:
    QObject& Receiver;
    std::vector<double> Latencies;  // window thread only
    std::mutex StopLock;
    std::condition_variable Stopped;
    bool StopAsked = false;  // guarded by StopLock
    std::thread Poster;
};

}  // namespace Bench::Window
