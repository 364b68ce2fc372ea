#pragma once
// The servers the window last connected to: the texts of "to Server:" whose connect the
// core started, newest first, each once, at most Limit of them. They live in the
// program's own settings file (QSettings: $XDG_CONFIG_HOME/varnholt-tcp-socket/), so a
// later window offers them again. User-interface thread.

#include <QString>
#include <QStringList>

namespace ServerHistory {

constexpr int Limit = 10;

// What is kept, newest first; empty when nothing is, or the file cannot be read.
QStringList Recent();
// Puts text first (taking it from its old place) and drops the oldest beyond Limit.
// False when the settings could not be written: the history is a convenience, the
// connect goes on without it.
bool Remember(const QString& text);

}  // namespace ServerHistory
