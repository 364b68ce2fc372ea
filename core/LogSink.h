#pragma once
// Where log entries go, printf-style. The receive routines and the receive budget write
// into a sink, so that they need neither the queue's lock nor any front end; the log
// queue is the program's sink. Thread rules are the writer's.
//
// The writer is a plain function given at construction rather than a virtual function:
// a sink then has no vtable, and the sanitizers' type check, which needs a descriptor to
// probe memory, does not run on every entry (a server short of descriptors still logs).

#include <cstdarg>

class LogSink {
public:
    // Writes one entry into the sink it is given.
    using Writer = void (*)(LogSink& sink, const char* format, va_list arguments);

    explicit LogSink(Writer writer) : Write(writer) {}
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // One entry with the arguments already collected.
    void VPrint(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)))
    {
        Write(*this, format, arguments);
    }
    // One entry, printf-style.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    ~LogSink() = default;

private:
    const Writer Write;
};
