#include "window/ServerHistory.h"

#include "engine/HostName.h"

#include <QSettings>

namespace {

constexpr char Organization[] = "varnholt-tcp-socket";
constexpr char Application[] = "varnholt-tcp-socket";
constexpr char Key[] = "Connect/RecentServers";

// Read from the file each time: another window of the program may have added to it.
QSettings Settings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(Organization),
                     QString::fromLatin1(Application));
}

}  // namespace

namespace ServerHistory {

QStringList Recent()
{
    // The file is the user's to edit: what could never have been connected to is left out.
    const QStringList stored = Settings().value(QString::fromLatin1(Key)).toStringList();
    QStringList texts;
    for (const QString& text : stored) {
        if (text.isEmpty() || size_t(text.size()) > MaxHostNameLength || texts.contains(text))
            continue;
        texts << text;
        if (texts.size() == Limit)
            break;
    }
    return texts;
}

bool Remember(const QString& text)
{
    QStringList texts = Recent();
    texts.removeAll(text);
    texts.prepend(text);
    while (texts.size() > Limit)
        texts.removeLast();
    QSettings settings = Settings();
    settings.setValue(QString::fromLatin1(Key), texts);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace ServerHistory
