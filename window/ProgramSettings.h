#pragma once
// The program's own settings file (QSettings: $XDG_CONFIG_HOME/varnholt-tcp-socket/), where
// the window keeps what a later window offers again. User-interface thread.

#include <QSettings>

// Read from the file each time it is made: another window of the program may have written to it.
QSettings ProgramSettings();
