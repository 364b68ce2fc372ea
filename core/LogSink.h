#pragma once
// Where log entries go, printf-style. The receive routines and the receive budget write
// into a sink, so that they need neither the queue's lock nor any front end; the log
// queue is the program's sink. Thread rules are the implementation's.

#include <cstdarg>

class LogSink {
public:
    virtual ~LogSink() = default;

    // One entry with the arguments already collected.
    virtual void VPrint(const char* format, va_list arguments) __attribute__((format(printf, 2, 0))) = 0;
    // One entry, printf-style.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};
