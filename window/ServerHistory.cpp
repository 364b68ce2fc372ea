#include "window/ServerHistory.h"

#include "engine/HostName.h"

#include "window/ProgramSettings.h"

namespace {

constexpr char Key[] = "Connect/RecentServers";

}  // namespace

namespace ServerHistory {

QStringList Recent()
{
    // The file is the user's to edit: what could never have been connected to is left out.
    const QStringList stored = ProgramSettings().value(QString::fromLatin1(Key)).toStringList();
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
    QSettings settings = ProgramSettings();
    settings.setValue(QString::fromLatin1(Key), texts);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace ServerHistory
