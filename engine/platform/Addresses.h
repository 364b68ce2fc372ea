#pragma once
// The system's side of an address: its socket-address form, the numeric texts it parses,
// and the names of the interfaces that scope link-local addresses. Any thread.

#include "engine/NetAddress.h"

#include <cstdint>
#include <sys/socket.h>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The system's form of an address with a port; its length, 0 for an address of neither family.
socklen_t ToSystem(const NetAddress& address, uint16_t port, sockaddr_storage& system);
// An address the system gave (an IPv4 or IPv6 one, with its port and scope); none for
// another family. A mapped address gives its IPv4 one.
NetAddress FromSystem(const sockaddr* system);

// See ParseAddress (engine/NetAddress.h).
std::optional<NetAddress> ParseAddressText(std::string_view text);
// The interface's name for a scope, or its number when the system has none.
std::string ScopeName(uint32_t scope);

}  // namespace Platform
