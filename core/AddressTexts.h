#pragma once
// The program's texts for addresses and server names: a peer as the log and "to:" show it,
// and why a text names no server, for a message box or a command-line error.

#include "engine/HostName.h"
#include "engine/NetAddress.h"

#include <cstdint>
#include <string>
#include <string_view>

// The engine's text of the address (engine/NetAddress.h); a report without a peer (a
// failed accept) shows 0.0.0.0, as it always has.
std::string PeerText(const NetAddress& peer);
// The start of an event's log line: "Client %X (peer) --> " for a server, else
// "Server (peer) --> ". The room holds the longest, an IPv6 address with an interface name.
using EventPrefixText = char[160];
void FormatEventPrefix(EventPrefixText& prefix, bool server, uint32_t socket, const NetAddress& peer);
// One sentence on what is wrong with text, which ParseHostText refused for problem.
std::string HostTextProblemMessage(HostTextProblem problem, std::string_view text);
