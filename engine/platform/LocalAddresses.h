#pragma once
// This host's own addresses, read from its interfaces: no name is looked up, so neither
// /etc/hosts nor a slow DNS server has a say. Any thread; it touches no engine state.

#include "engine/NetAddress.h"

#include <cstdint>
#include <vector>

namespace Platform {

// The list and order of TcpSocket::GetLocalAddresses (engine/TcpSocket.h); a link-local
// address's scope is its interface's index.
uint32_t ListLocalAddresses(std::vector<NetAddress>& list);

}  // namespace Platform
