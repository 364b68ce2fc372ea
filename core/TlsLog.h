#pragma once
// The log lines of what TLS has done (engine/TlsSettings.h's TlsNote): each handshake's
// summary, each failure with OpenSSL's reason, and the certificate a server serves with.

#include "core/LogEntries.h"
#include "engine/TlsSettings.h"

// One entry for the note; server: the program's role, which names the peer "Client" or
// "Server".
void AppendTlsNote(LogEntries& batch, const TlsNote& note, bool server);
