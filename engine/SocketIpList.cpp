/*
 * Adds to and clears both buffers together, so that index i in one belongs to index i in the
 * other.
 */
#include "engine/SocketIpList.h"

#include <cstring>

void SocketIpList::Clear()
{
    // RemoveFront cuts this down to the used length; the block stays for reuse.
    Sockets.RemoveFront(UINT32_MAX);
    IPs.RemoveFront(UINT32_MAX);
}

void SocketIpList::Add(uint32_t socket, uint32_t ip)
{
    Sockets.Append(&socket, 4);
    IPs.Append(&ip, 4);
}

uint32_t SocketIpList::ValueAt(const MemoryBuffer& buffer, uint32_t index)
{
    if (index >= buffer.Length() / 4)
        return 0;
    uint32_t value;
    std::memcpy(&value, buffer.Data() + 4 * size_t(index), 4);
    return value;
}
