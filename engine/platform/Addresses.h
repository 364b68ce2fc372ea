#pragma once
// The system's side of an address's text: the numeric forms it parses, and the names of
// the interfaces that scope link-local addresses. Any thread.

#include "engine/NetAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// See ParseAddress (engine/NetAddress.h).
std::optional<NetAddress> ParseAddressText(std::string_view text);
// The interface's name for a scope, or its number when the system has none.
std::string ScopeName(uint32_t scope);

}  // namespace Platform
