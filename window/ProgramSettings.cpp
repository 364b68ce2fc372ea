#include "window/ProgramSettings.h"

namespace {

constexpr char Organization[] = "varnholt-tcp-socket";
constexpr char Application[] = "varnholt-tcp-socket";

}  // namespace

QSettings ProgramSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(Organization),
                     QString::fromLatin1(Application));
}
