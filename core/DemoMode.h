#pragma once
// How received bytes are cut into messages, and how a sent text travels. The values are
// the positions in the sorted mode list and stay as they are.

#include <cstdint>

enum class DemoMode : int32_t {
    Normal = 0,    // whatever arrived
    Prefixed = 1,  // datablocks with a 4-byte length field
    Telnet = 2,    // lines
    Custom = 3,    // a framing of the user's own (Framing.h); not in the mode list
};

// The port a front end starts with, and the one a switch to Telnet mode sets.
inline constexpr int32_t DefaultPort = 2000;
inline constexpr int32_t TelnetPort = 23;
