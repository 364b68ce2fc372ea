#include "window/ServerHistory.h"

#include "engine/HostName.h"
#include "window/ProgramSettings.h"

namespace {

constexpr char Key[] = "Connect/RecentServers";

}  // namespace

namespace ServerHistory {

namespace {

// What could never have been connected to is left out.
bool Connectable(const QString& text)
{
    return size_t(text.size()) <= MaxHostNameLength;
}

}  // namespace

QStringList Recent()
{
    return RecentTexts(Key, Limit, Connectable);
}

bool Remember(const QString& text)
{
    return RememberText(Key, Limit, text, Connectable);
}

}  // namespace ServerHistory
