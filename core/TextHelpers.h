#pragma once
// Display texts of raw values: addresses, error codes and received byte ranges.
// Stateless; safe on any thread.

#include <cstdint>
#include <string>

// Dotted decimal of an IPv4 address in network order: the first byte in memory first.
std::string FormatIp(uint32_t address);
// "NAME: explanation" for a Winsock or system code ("Code %u" for a code without a name),
// or "NAME: Windows has no explanation for this error"; no trailing white space.
std::string FormatError(uint32_t code);
// Exactly length bytes, zero bytes included.
std::string BytesToString(const void* data, uint32_t length);
