#include "window/TextHistory.h"

#include "window/ProgramSettings.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {

constexpr char Key[] = "Send/RecentTexts";

}  // namespace

namespace TextHistory {

QStringList Recent()
{
    return RecentTexts(Key, Limit);
}

bool Remember(const QString& text)
{
    return text.isEmpty() || RememberText(Key, Limit, text);
}

}  // namespace TextHistory

TextHistoryKeys::TextHistoryKeys(QLineEdit& edit) : QObject(&edit), Edit(edit)
{
    edit.installEventFilter(this);
    // textEdited comes from the user only, not from the walk's own setText.
    connect(&edit, &QLineEdit::textEdited, this, [this] { Restart(); });
}

void TextHistoryKeys::Restart()
{
    Shown = -1;
    Walked.clear();
}

bool TextHistoryKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &Edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            Step(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TextHistoryKeys::Step(int direction)
{
    if (Shown < 0) {
        if (direction < 0)
            return;  // nothing newer than what is typed
        Walked = TextHistory::Recent();
        Typed = Edit.text();
    }
    int next = Shown + direction;
    // The text sent last usually still stands in the field: Up skips what is shown already.
    if (direction > 0 && next < Walked.size() && Walked[next] == Edit.text())
        ++next;
    if (next >= Walked.size())
        return;  // the oldest stays
    Shown = next < 0 ? -1 : next;
    Edit.setText(Shown < 0 ? Typed : Walked[Shown]);
    if (Shown < 0)
        Walked.clear();
}
