#pragma once
// Where log entries go, printf-style or already formatted. The receive routines and the
// receive budget write into a sink, so that they need neither the queue's lock nor any
// front end; the log queue is the program's sink, a batch of LogEntries a sink on the way
// to it. Thread rules are the writer's.
//
// The writers are plain functions given at construction rather than virtual functions:
// a sink then has no vtable, and the sanitizers' type check, which needs a descriptor to
// probe memory, does not run on every entry (a server short of descriptors still logs).

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

// What a log entry is made into: a line of text as the log has always shown it, or one
// JSON object on a line of its own (JsonEntry.h) that carries the same text.
enum class LogFormat : uint8_t { Text, Jsonl };

class LogSink {
public:
    // Writes one entry into the sink it is given.
    using Writer = void (*)(LogSink& sink, const char* format, va_list arguments);
    // Appends whole entries, formatted as Print formats them, with the count of their line
    // feeds, to the sink it is given.
    using Appender = void (*)(LogSink& sink, std::string_view entries, size_t lines);

    LogSink(Writer writer, Appender appender) : Write(writer), Add(appender) {}
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // One entry with the arguments already collected.
    void VPrint(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)))
    {
        Write(*this, format, arguments);
    }
    // One entry, printf-style.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Entries already formatted (each ending in CR LF), in one piece, and how many line
    // feeds they hold: the builder of the entries counts them as it goes.
    void Append(std::string_view entries, size_t lines) { Add(*this, entries, lines); }

    // The form of the entries the sink holds, which those built for it take. Any thread.
    LogFormat Format() const { return EntryFormat.load(std::memory_order_relaxed); }

protected:
    ~LogSink() = default;
    void SetFormat(LogFormat format) { EntryFormat.store(format, std::memory_order_relaxed); }

private:
    const Writer Write;
    const Appender Add;
    std::atomic<LogFormat> EntryFormat{LogFormat::Text};
};
