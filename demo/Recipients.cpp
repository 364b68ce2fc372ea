// The "to:" list: rebuilt from the engine's connected sockets after every change of
// connections, keeping the selected peer while it is still connected. User-interface
// thread only.
#include "demo/DemoDialog.h"

#include "core/TextHelpers.h"

#include <algorithm>
#include <cstdio>

std::string DemoDialog::FormatPeer(uint32_t socket) const
{
    uint32_t address = 0;
    for (uint32_t i = 0; i < ConnectedSockets.Count(); ++i)
        if (ConnectedSockets.SocketAt(i) == socket) {
            address = ConnectedSockets.IpAt(i);
            break;
        }
    char text[64];
    if (Engine.GetState() & StateServer)
        std::snprintf(text, sizeof text, "Client %X (%s)", socket, FormatIp(address).c_str());
    else
        std::snprintf(text, sizeof text, "Server (%s)", FormatIp(address).c_str());
    return text;
}

void DemoDialog::RefreshRecipients()
{
    if (ConnectionsChanged.load() == 0)
        return;
    // Cleared before the snapshot: a change flagged meanwhile brings one more rebuild.
    ConnectionsChanged.store(0);
    const int selected = RecipientList.currentIndex();
    const QVariant selectedSocket = RecipientList.currentData();
    RecipientList.clear();
    if (!(Engine.GetState() & StateConnected))
        return;
    if (const uint32_t rc = Engine.GetConnectedSockets(ConnectedSockets))
        Print("Error getting connected Sockets: %s", FormatError(rc).c_str());
    for (uint32_t i = 0; i < ConnectedSockets.Count(); ++i) {
        const uint32_t socket = ConnectedSockets.SocketAt(i);
        RecipientList.addItem(QString::fromStdString(FormatPeer(socket)), QVariant(socket));
    }
    if (Engine.GetState() & StateServer)
        RecipientList.insertItem(0, QStringLiteral("All Clients"), QVariant(0u));
    // A removal moves the last connection into the gap, so the same index may name
    // another peer now: the selection follows its socket. Only when that peer has gone
    // does it keep its index, falling back to the last item.
    const int kept = selectedSocket.isValid() ? RecipientList.findData(selectedSocket) : -1;
    const int last = RecipientList.count() - 1;
    if (kept >= 0)
        RecipientList.setCurrentIndex(kept);
    else
        RecipientList.setCurrentIndex(selected < 0 || last < 0 ? 0 : std::min(selected, last));
}
