#pragma once
// The log pane's side of the log: the consumer that moves what the log queue holds into
// the pane. User-interface thread only; the queue outlives the pane's consumer.
//
// A flush moves whole lines into the pane, slice by slice, for at most FlushBudgetMs;
// the rest waits for the next tick. This keeps every tick short and the window responsive
// while a peer floods it. The pane keeps at most PaneLimit characters and LineLimit lines.
//
// Delivery: the pane takes the queue's entries slice by slice. With EveryEntry (the
// default) a printing thread waits while too much is pending. With NewestPart nobody waits:
// the queue keeps only the newest part that the pane needs and drops the lines in front of
// it, which the pane would drop anyway, so the pane ends exactly as if it had inserted
// everything and dropped its oldest lines.

#include "core/LogQueue.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

class QPlainTextEdit;

class LogPane {
public:
    // About one entry of a 64 KiB read in Normal mode: inserting its 50,000 characters takes
    // a few ms, so that a tick keeps close to its budget.
    static constexpr size_t FlushSlice = 64 * 1024;
    // Most lines in one insertion: a line costs the pane far more than its characters.
    static constexpr size_t FlushSliceLines = 4096;
    static constexpr int FlushBudgetMs = 5;
    // Most characters the pane keeps; older whole lines are dropped from the top, so that
    // a long run neither exhausts memory nor slows every flush.
    static constexpr qsizetype DefaultPaneLimit = 4'000'000;
    // Most lines the pane keeps, for the same reason: each costs hundreds of bytes however
    // short it is.
    static constexpr qsizetype DefaultLineLimit = 50'000;

    explicit LogPane(LogQueue& queue, LogDelivery delivery = LogDelivery::EveryEntry);
    LogPane(const LogPane&) = delete;
    LogPane& operator=(const LogPane&) = delete;

    // FlushLog: appends what is pending at the end of the pane, caret to the end and
    // scrolled into view. A tick with nothing pending leaves the pane alone.
    void Flush(QPlainTextEdit& pane);
    // OnClear: empties the pane; what is pending stays for the next flush.
    static void Clear(QPlainTextEdit& pane);

    // Lines flushed into the pane so far, including those it has dropped since and those
    // dropped before they reached it.
    uint64_t LinesShown() const { return ShownLines; }
    // The limits Flush keeps to (at least 1 each).
    void SetPaneLimit(qsizetype characters);
    qsizetype GetPaneLimit() const { return PaneLimit; }
    void SetLineLimit(qsizetype lines);
    qsizetype GetLineLimit() const { return LineLimit; }
    // What of the newest log the pane needs to end as if it had shown all of it.
    NewestPartLimits NewestPart() const;

private:
    // Takes the next slice from the queue once Unshown is used up.
    void TakeFromQueue();
    void TellQueue();

    LogQueue& Queue;
    const LogDelivery Delivery;
    uint64_t ShownLines = 0;
    qsizetype PaneLimit = DefaultPaneLimit;
    qsizetype LineLimit = DefaultLineLimit;
    std::string Unshown;  // the slice taken from the queue, in the pane up to UnshownAt
    size_t UnshownAt = 0;
};
