#pragma once
// Whether the program speaks TLS, and how: the settings a client's connect and a server's
// Listen take (engine/TlsSettings.h). The window's "TLS" switch and the command line's
// --tls options fill it in.

#include "engine/TlsSettings.h"

struct TlsRequest {
    bool Enabled = false;
    TlsClientSettings Client;
    TlsServerSettings Server;
};
