#pragma once
// The program's own settings file (QSettings: $XDG_CONFIG_HOME/varnholt-tcp-socket/), where
// the window keeps what a later window offers again. User-interface thread.

#include <QSettings>

#include <QString>
#include <QStringList>

#include <functional>

// Read from the file each time it is made: another window of the program may have written to it.
QSettings ProgramSettings();

// A list of recent texts under key, newest first: each once, none empty, none that keep
// refuses, at most limit. The file is the user's to edit, so it is checked as it is read.
QStringList RecentTexts(const char* key, int limit, const std::function<bool(const QString&)>& keep = {});
// Puts text first in that list (taking it from its old place) and drops the oldest beyond
// limit; false when the file could not be written.
bool RememberText(const char* key, int limit, const QString& text,
                  const std::function<bool(const QString&)>& keep = {});
