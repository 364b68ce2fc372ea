#include "window/LogPane.h"

#include "core/LogQueue.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Drops whole lines from the top of the pane until it holds at most limit characters and
// lineLimit lines. The newest line stays even when it alone is longer.
void DropOldestLines(QTextDocument& document, QTextCursor& cursor, qsizetype limit, qsizetype lineLimit)
{
    // characterCount() counts the separator behind the last block, which the text lacks.
    const qsizetype excess = qsizetype(document.characterCount()) - 1 - limit;
    QTextBlock keep = document.lastBlock();
    if (keep.length() == 1 && keep.previous().isValid())
        keep = keep.previous();  // the empty line behind the final line break
    const qsizetype excessLines = qsizetype(keep.blockNumber()) + 1 - lineLimit;
    if (excess <= 0 && excessLines <= 0)
        return;
    qsizetype end = 0;
    qsizetype dropped = 0;
    for (QTextBlock block = document.firstBlock(); block.isValid() && block != keep && (end < excess || dropped < excessLines);
         block = block.next(), ++dropped)
        end = block.position() + block.length();
    if (end == 0)
        return;
    cursor.setPosition(0);
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// Where the newest lines of text (which ends in a line break) begin that hold at most limit
// characters and lineLimit lines, or its last line when that alone is longer.
qsizetype NewestLinesStart(const QString& text, qsizetype limit, qsizetype lineLimit)
{
    const qsizetype body = text.endsWith(u'\n') ? text.size() - 1 : text.size();
    qsizetype start = 0;
    if (text.size() > limit) {
        start = text.size() - limit;
        if (text[start - 1] != u'\n') {
            const qsizetype next = text.indexOf(u'\n', start);
            start = (next >= 0 && next + 1 < body) ? next + 1 : -1;
        }
        if (start < 0 || start >= body) {
            // Not even the last line fits: keep the last line whole.
            return body > 0 ? text.lastIndexOf(u'\n', body - 1) + 1 : 0;
        }
    }
    // Lines after start beyond lineLimit go too.
    qsizetype lines = text.count(u'\n') + (body == text.size() ? 1 : 0);
    for (qsizetype at = 0; at < start; at = text.indexOf(u'\n', at) + 1)
        --lines;
    for (; lines > lineLimit; --lines)
        start = text.indexOf(u'\n', start) + 1;
    return start;
}

}  // namespace

LogPane::LogPane(LogQueue& queue, LogDelivery delivery) : Queue(queue), Delivery(delivery)
{
    TellQueue();
}

NewestPartLimits LogPane::NewestPart() const
{
    return {3 * size_t(PaneLimit) + 3, size_t(LineLimit) + 1};
}

void LogPane::TellQueue()
{
    Queue.SetDelivery(Delivery, NewestPart());
}

void LogPane::TakeFromQueue()
{
    if (UnshownAt < Unshown.size())
        return;
    // With NewestPart the queue has dropped, in front of what it still holds, the lines
    // that the pane would drop anyway once it had shown what follows them.
    if (Delivery == LogDelivery::NewestPart)
        ShownLines += Queue.TakeDroppedLines();
    Unshown = Queue.TakePending(FlushSlice);
    UnshownAt = 0;
}

void LogPane::Flush(QPlainTextEdit& pane)
{
    TakeFromQueue();
    if (UnshownAt == Unshown.size())
        return;

    QTextDocument& document = *pane.document();
    // Like a rewrite of the pane, a flush ends the undo history; it also lets the document
    // free the lines it drops instead of keeping them for an undo.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);

    // Slice by slice until the tick's time is used up: laying out what is inserted is the
    // cost, and it depends on the lines, not on the bytes.
    QElapsedTimer spent;
    spent.start();
    do {
        // Whole lines of the slice taken (at most FlushSlice bytes, or its first entry), at
        // most FlushSliceLines of them.
        const std::string_view rest = std::string_view(Unshown).substr(UnshownAt);
        size_t end = rest.size();
        size_t lines = 0;
        for (size_t at = 0; at < end; ++lines) {
            at = rest.find('\n', at) + 1;
            if (lines + 1 == FlushSliceLines)
                end = std::min(end, at);
        }
        const std::string_view slice = rest.substr(0, end);
        UnshownAt += end;
        ShownLines += lines;

        // The pane shows each CR LF as one line break.
        QString text = QString::fromLocal8Bit(slice.data(), qsizetype(slice.size()));
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const qsizetype start = NewestLinesStart(text, PaneLimit, LineLimit);
        if (start > 0 || text.size() >= PaneLimit) {
            // The new text alone fills the pane: everything older goes.
            text.remove(0, start);
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
        }
        // The insertion and the drop at the top are two edits: as one, the changed range
        // would span the whole document and the pane would lay out every line again.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        DropOldestLines(document, cursor, PaneLimit, LineLimit);
        if (UnshownAt == Unshown.size())
            TakeFromQueue();
    } while (spent.elapsed() < FlushBudgetMs && UnshownAt < Unshown.size());

    document.setUndoRedoEnabled(undo);
    cursor.movePosition(QTextCursor::End);
    pane.setTextCursor(cursor);
    pane.ensureCursorVisible();
}

void LogPane::Clear(QPlainTextEdit& pane)
{
    pane.clear();
}

void LogPane::SetPaneLimit(qsizetype characters)
{
    PaneLimit = characters < 1 ? 1 : characters;
    TellQueue();
}

void LogPane::SetLineLimit(qsizetype lines)
{
    LineLimit = lines < 1 ? 1 : lines;
    TellQueue();
}
