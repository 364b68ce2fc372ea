#include "window/LogPane.h"

#include "core/LogQueue.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <string>

namespace {

// Drops whole lines from the top of the pane until it holds at most limit characters.
// The newest line stays even when it alone is longer.
void DropOldestLines(QTextDocument& document, QTextCursor& cursor, qsizetype limit)
{
    // characterCount() counts the separator behind the last block, which the text lacks.
    const qsizetype excess = qsizetype(document.characterCount()) - 1 - limit;
    if (excess <= 0)
        return;
    QTextBlock keep = document.lastBlock();
    if (keep.length() == 1 && keep.previous().isValid())
        keep = keep.previous();  // the empty line behind the final line break
    qsizetype end = 0;
    for (QTextBlock block = document.firstBlock(); block.isValid() && block != keep && end < excess;
         block = block.next())
        end = block.position() + block.length();
    if (end == 0)
        return;
    cursor.setPosition(0);
    cursor.setPosition(int(end), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// The tail of text (which ends in a line break) that starts at a line start and holds at
// most limit characters, or its last line when that alone is longer.
QString NewestLines(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    const qsizetype body = text.endsWith(u'\n') ? text.size() - 1 : text.size();
    qsizetype start = text.size() - limit;
    if (text[start - 1] != u'\n') {
        const qsizetype next = text.indexOf(u'\n', start);
        start = (next >= 0 && next + 1 < body) ? next + 1 : -1;
    }
    if (start < 0 || start >= body) {
        // Not even the last line fits: keep the last line whole.
        start = body > 0 ? text.lastIndexOf(u'\n', body - 1) + 1 : 0;
    }
    return text.mid(start);
}

}  // namespace

void LogPane::Flush(QPlainTextEdit& pane)
{
    std::string pending = Queue.TakePending(FlushSlice);
    if (pending.empty())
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
        ShownLines += uint64_t(std::count(pending.begin(), pending.end(), '\n'));
        // The pane shows each CR LF as one line break.
        QString text = QString::fromLocal8Bit(pending.data(), qsizetype(pending.size()));
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text = NewestLines(text, PaneLimit);
        if (text.size() >= PaneLimit) {
            // The new text alone fills the pane: everything older goes.
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
        }
        // The insertion and the drop at the top are two edits: as one, the changed range
        // would span the whole document and the pane would lay out every line again.
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
        DropOldestLines(document, cursor, PaneLimit);
    } while (spent.elapsed() < FlushBudgetMs && !(pending = Queue.TakePending(FlushSlice)).empty());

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
}
