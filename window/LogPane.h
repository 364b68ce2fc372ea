#pragma once
// The log pane's side of the log: the consumer that moves what the log queue holds into
// the pane. User-interface thread only; the queue outlives the pane's consumer.
//
// A flush moves whole entries into the pane, slice by slice, for at most FlushBudgetMs;
// the rest waits for the next tick. This keeps every tick short and the window responsive
// while a peer floods it.

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

class LogQueue;
class QPlainTextEdit;

class LogPane {
public:
    static constexpr size_t FlushSlice = 128 * 1024;
    static constexpr int FlushBudgetMs = 40;
    // Most characters the pane keeps; older whole lines are dropped from the top, so that
    // a long run neither exhausts memory nor slows every flush.
    static constexpr qsizetype DefaultPaneLimit = 4'000'000;

    explicit LogPane(LogQueue& queue) : Queue(queue) {}

    // FlushLog: appends what is pending at the end of the pane, caret to the end and
    // scrolled into view. A tick with nothing pending leaves the pane alone.
    void Flush(QPlainTextEdit& pane);
    // OnClear: empties the pane; what is pending stays for the next flush.
    static void Clear(QPlainTextEdit& pane);

    // Lines flushed into the pane so far, including those it has dropped since.
    uint64_t LinesShown() const { return ShownLines; }
    // The pane limit Flush keeps to (at least 1).
    void SetPaneLimit(qsizetype characters);
    qsizetype GetPaneLimit() const { return PaneLimit; }

private:
    LogQueue& Queue;
    uint64_t ShownLines = 0;
    qsizetype PaneLimit = DefaultPaneLimit;
};
