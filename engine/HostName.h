#pragma once
// What a text that names a server stands for: an IPv4 or IPv6 address, or a host name to
// look up, or neither and why. A text of digits and dots, or whose last label is a number,
// is an IPv4 address or nothing ("1.2.3" and "256.1.1.1" are refused, where the resolver
// would take the first as 1.2.0.3); one with a colon is an IPv6 address, bracketed or not,
// but without a port; anything else is a host name of at most 253 characters, labels of 1
// to 63 letters, digits, '-' or '_' between dots and an optional final dot. A plain value;
// any thread.

#include "engine/NetAddress.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class HostTextProblem : uint8_t {
    None,
    Empty,
    TooLong,        // more than 253 characters
    LabelTooLong,   // a label of more than 63
    EmptyLabel,     // two dots in a row, or a leading dot
    BadCharacter,   // something a host name cannot hold
    BadIPv4,
    BadIPv6,
    BadScope,       // an IPv6 scope that names no interface of this host
    PortInside,     // "[::1]:80": the port has a place of its own
};

struct HostText {
    HostTextProblem Problem = HostTextProblem::None;
    NetAddress Address;  // for an address; none for a name
    std::string Name;    // for a name, as given
    bool IsName() const { return Problem == HostTextProblem::None && Address.Kind == NetAddress::Family::None; }
};

constexpr size_t MaxHostNameLength = 253;
constexpr size_t MaxHostLabelLength = 63;

HostText ParseHostText(std::string_view text);
