#pragma once
// Two parallel arrays of 32-bit values: socket handles and IPv4 addresses (network order).
// Element i lives at byte offset 4*i of each buffer; reads outside the list give 0.

#include "engine/MemoryBuffer.h"

#include <cstdint>

class SocketIpList {
public:
    SocketIpList(uint32_t socketsCapacity, uint32_t ipsCapacity)
        : Sockets(socketsCapacity), IPs(ipsCapacity) {}

    void Clear();
    void Add(uint32_t socket, uint32_t ip);
    uint32_t Count() const { return Sockets.Length() / 4; }
    uint32_t SocketAt(uint32_t index) const { return ValueAt(Sockets, index); }
    uint32_t IpAt(uint32_t index) const { return ValueAt(IPs, index); }

    MemoryBuffer Sockets;
    MemoryBuffer IPs;

private:
    static uint32_t ValueAt(const MemoryBuffer& buffer, uint32_t index);
};
