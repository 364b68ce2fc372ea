/*
 * Builds the short texts shown for a peer's address and for a host text that was refused.
 * FormatEventPrefix puts PeerText's address into the start of a log line, so a peer reads the same
 * in both; HostTextProblemMessage picks its sentence by the kind of problem.
 */
#include "core/AddressTexts.h"

#include "core/TerminalText.h"

#include <cstdio>

std::string PeerText(const NetAddress& peer)
{
    return peer.Kind == NetAddress::Family::None ? std::string("0.0.0.0") : FormatAddress(peer);
}

void FormatEventPrefix(EventPrefixText& prefix, bool server, uint32_t socket, const NetAddress& peer)
{
    // The array comes by reference, so sizeof is its full 160 bytes and a longer text is cut
    // there. Only a server's prefix has the socket, in upper-case hex: 26 gives "Client 1A (".
    if (server)
        std::snprintf(prefix, sizeof prefix, "Client %X (%s) --> ", socket, PeerText(peer).c_str());
    else
        std::snprintf(prefix, sizeof prefix, "Server (%s) --> ", PeerText(peer).c_str());
}

std::string HostTextProblemMessage(HostTextProblem problem, std::string_view text)
{
    // Quoted as typed, but never with a byte that could act on a terminal.
    // Built piece by piece: GCC 12 at -O3 takes "'" + text for an overlapping copy.
    std::string quoted(1, '\'');
    quoted += EscapeForTerminal(text);
    quoted += '\'';
    switch (problem) {
    case HostTextProblem::None:
        break;
    case HostTextProblem::Empty:
        return "Please enter the server's host name or IP address.";
    case HostTextProblem::TooLong:
        return "A host name has at most " + std::to_string(MaxHostNameLength) + " characters.";
    case HostTextProblem::LabelTooLong:
        return "Each part of a host name between dots has at most " + std::to_string(MaxHostLabelLength) +
               " characters.";
    case HostTextProblem::EmptyLabel:
        return quoted + " is no host name: a part between dots is empty.";
    case HostTextProblem::BadCharacter:
        return quoted + " is no host name: it may hold letters, digits, '-', '_' and dots only.";
    case HostTextProblem::BadIPv4:
        return quoted + " is no IPv4 address: four numbers from 0 to 255 with dots between them.";
    case HostTextProblem::BadIPv6:
        return quoted + " is no IPv6 address.";
    case HostTextProblem::BadScope:
        return quoted + ": a scope after '%' belongs to a link-local address (fe80::) and names one of this "
                        "host's interfaces.";
    case HostTextProblem::PortInside:
        return quoted + ": the port goes into Port (or --port), not into the address.";
    }
    // Reached for None, which has nothing to explain: the quoted text alone. Without a default
    // case, compilers can warn when a new problem has no sentence.
    return quoted;
}
