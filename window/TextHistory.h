#pragma once
// The texts the window last sent: newest first, each once, at most Limit of them, kept in
// the program's settings file beside the recent servers, so that a later window offers
// them again. TextHistoryKeys lets Up and Down walk them in the "Text" field.
// User-interface thread.

#include <QObject>
#include <QString>
#include <QStringList>

class QLineEdit;

namespace TextHistory {

constexpr int Limit = 50;

// What is kept, newest first; empty when nothing is, or the file cannot be read.
QStringList Recent();
// Puts text first (taking it from its old place) and drops the oldest beyond Limit; an
// empty text is not kept. False when the settings could not be written: the history is a
// convenience, the send goes on without it.
bool Remember(const QString& text);

}  // namespace TextHistory

// Up shows the next older text sent, Down the next newer one and, past the newest, what
// was typed before the walk began. Typing ends the walk; the next Up starts it again from
// the newest, read from the file then.
class TextHistoryKeys : public QObject {
    Q_OBJECT

public:
    explicit TextHistoryKeys(QLineEdit& edit);
    // A send: the walk starts again from the newest at the next Up.
    void Restart();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Step(int direction);

    QLineEdit& Edit;
    QStringList Walked;  // the history as it was at the walk's first Up
    int Shown = -1;      // its index in the field; -1: the field's own text
    QString Typed;       // what the field held before the walk
};
