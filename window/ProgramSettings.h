#pragma once
// The program's own settings file (QSettings: $XDG_CONFIG_HOME/varnholt-tcp-socket/), read
// afresh each time: another window of the program may have written to it meanwhile.
// User-interface thread.

#include <QSettings>

inline QSettings ProgramSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("varnholt-tcp-socket"),
                     QStringLiteral("varnholt-tcp-socket"));
}
