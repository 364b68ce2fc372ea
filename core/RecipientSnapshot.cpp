// The snapshot of connected sockets that the recipients are listed and sent to from, and
// the peers' display texts. Owner's thread.
#include "core/NetworkCore.h"

#include "core/AddressTexts.h"
#include "core/TextHelpers.h"

#include <algorithm>
#include <cstdio>

// The lookups here scan the handles in order, and the index found serves the peer and identity
// lists too, since RefreshSnapshot fills all three in step. A handle that is not listed gives a
// default NetAddress.
NetAddress NetworkCore::SnapshotPeerOf(uint32_t socket) const
{
    for (uint32_t i = 0; i < ConnectedSockets.Count(); ++i)
        if (ConnectedSockets.SocketAt(i) == socket)
            return ConnectedPeers[i];
    return {};
}

std::string NetworkCore::FormatPeer(uint32_t socket) const
{
    return FormatPeer(socket, SnapshotPeerOf(socket));
}

// The role is asked of the engine at each call, not kept with the snapshot. In server role handle
// 31 reads "Client 1F (...)"; a text beyond 159 characters is cut.
std::string NetworkCore::FormatPeer(uint32_t socket, const NetAddress& address) const
{
    char text[160];
    if (IsServer())
        std::snprintf(text, sizeof text, "Client %X (%s)", socket, PeerText(address).c_str());
    else
        std::snprintf(text, sizeof text, "Server (%s)", PeerText(address).c_str());
    return text;
}

bool NetworkCore::IsServer() const
{
    return (Sockets.GetState() & StateServer) != 0;
}

bool NetworkCore::RefreshSnapshot()
{
    if (!(Sockets.GetState() & StateConnected))
        return false;
    std::vector<ListedSocket> listed;
    const uint32_t rc = Sockets.ListConnections(listed);
    // Emptied and refilled together: changing one list alone would pair a handle with another
    // connection's identity or peer.
    ConnectedSockets.Clear();
    ConnectedIdentities.clear();
    ConnectedPeers.clear();
    for (const ListedSocket& connection : listed) {
        ConnectedSockets.Add(connection.Socket, connection.PeerIp);
        ConnectedIdentities.push_back(connection.Identity);
        ConnectedPeers.push_back(connection.Peer);
    }
    // After an error the snapshot holds whatever was listed, and the result is still true; false
    // means only that nothing was connected.
    if (rc != 0)
        Print("Error getting connected Sockets: %s", FormatError(rc).c_str());
    return true;
}

uint64_t NetworkCore::SnapshotIdentity(uint32_t index) const
{
    return index < ConnectedIdentities.size() ? ConnectedIdentities[index] : 0;
}

uint64_t NetworkCore::SnapshotIdentityOf(uint32_t socket) const
{
    for (uint32_t i = 0; i < ConnectedSockets.Count(); ++i)
        if (ConnectedSockets.SocketAt(i) == socket)
            return SnapshotIdentity(i);
    return 0;
}

bool NetworkCore::SnapshotLists(uint64_t identity) const
{
    // 0 is what the identity lookups return for "not listed", so it must not match.
    return identity != 0 &&
           std::find(ConnectedIdentities.begin(), ConnectedIdentities.end(), identity) != ConnectedIdentities.end();
}
