#pragma once
// The engine's error codes (engine/ErrorTable.h) for what Linux reports: errno values and
// resolver errors, and the system's texts for them.

#include "engine/ErrorTable.h"

#include <cstddef>
#include <cstdint>

namespace Platform {

// The Winsock code for a Linux errno; an errno without counterpart gives WSASYSCALLFAILURE.
uint32_t WinsockCodeFromErrno(int error);
// The Winsock code for a getaddrinfo() result (EAI_SYSTEM takes the errno given).
uint32_t WinsockCodeFromResolverError(int resolverError, int error);

// The system's text for an errno: in buffer, or in static storage.
const char* ErrnoText(int error, char* buffer, size_t size);
// The resolver's text for a getaddrinfo() result.
const char* ResolverErrorText(int resolverError);

}  // namespace Platform
