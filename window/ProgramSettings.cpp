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

QStringList RecentTexts(const char* key, int limit, const std::function<bool(const QString&)>& keep)
{
    const QStringList stored = ProgramSettings().value(QString::fromLatin1(key)).toStringList();
    QStringList texts;
    for (const QString& text : stored) {
        if (text.isEmpty() || (keep && !keep(text)) || texts.contains(text))
            continue;
        texts << text;
        if (texts.size() == limit)
            break;
    }
    return texts;
}

bool RememberText(const char* key, int limit, const QString& text, const std::function<bool(const QString&)>& keep)
{
    QStringList texts = RecentTexts(key, limit, keep);
    texts.removeAll(text);
    texts.prepend(text);
    while (texts.size() > limit)
        texts.removeLast();
    QSettings settings = ProgramSettings();
    settings.setValue(QString::fromLatin1(key), texts);
    settings.sync();
    return settings.status() == QSettings::NoError;
}
