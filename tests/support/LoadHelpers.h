#pragma once
// What the flood and fault tests, and the whole-program benchmark, share: the messages a
// flooding peer sends, whether the build is instrumented, the process's memory (in
// Process.h), and a probe of the window's timer.
#include "window/DemoDialog.h"
#include "tests/support/Process.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Instrumented builds walk the same paths on less; their timing and memory mean little.
inline constexpr bool Instrumented = true;
#else
inline constexpr bool Instrumented = false;
#endif

// Message i of a flood as the mode frames it: Normal raw text "#%08u;", Prefixed 1 KiB
// datablocks, Telnet 80-character lines.
inline std::string FloodMessage(int mode, uint32_t i)
{
    char text[32];
    if (mode == 0) {
        std::snprintf(text, sizeof text, "#%08u;", i);
        return text;
    }
    if (mode == 1) {
        std::string block(1024, 'p');
        const uint32_t size = 1024;
        std::memcpy(block.data(), &size, 4);  // little-endian on this host
        std::snprintf(text, sizeof text, "B%07u", i);
        std::memcpy(block.data() + 4, text, 8);
        return block;
    }
    std::string line(79, 't');
    std::snprintf(text, sizeof text, "L%07u", i);
    std::memcpy(line.data(), text, 8);
    return line + "\n";
}

// A flood's messages in batches of 256 KiB or a little more, numbered on from batch to
// batch, for a Flooder.
inline std::function<std::string()> FloodBatches(int mode)
{
    return [mode, next = uint32_t(0)]() mutable {
        std::string batch;
        while (batch.size() < 256 * 1024)
            batch += FloodMessage(mode, next++);
        return batch;
    };
}

// A gap between two ticks this long means the window hung. How responsive it stays is a
// figure that bench/demo_flood prints beside its goal; the tests only catch a hang.
constexpr qint64 WindowHangMs = 10000;

// The longest gap between two ticks of a timer of the test's own on the window's thread:
// its ticks stall when the window's do.
class TickProbe {
public:
    TickProbe()
    {
        QObject::connect(&Timer, &QTimer::timeout, [this] { Longest = std::max(Longest, SinceTick.restart()); });
        SinceTick.start();
        Timer.start(DemoDialog::UiTimerPeriodMs);
    }
    qint64 LongestGapMs() const { return std::max(Longest, SinceTick.elapsed()); }

private:
    QElapsedTimer SinceTick;
    qint64 Longest = 0;
    QTimer Timer;
};
