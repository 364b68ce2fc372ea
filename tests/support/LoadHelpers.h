#pragma once
// What the flood and fault tests, and the whole-program benchmark, share: the messages a
// flooding peer sends, the process's memory, and a probe of the window's timer.
#include "demo/DemoDialog.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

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

// A size from /proc/self/status, such as "VmRSS:" or "VmHWM:" (the peak), in bytes.
inline uint64_t ProcessStatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(std::strlen(field))) * 1024;
    return 0;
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
