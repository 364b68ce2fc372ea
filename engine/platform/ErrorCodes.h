#pragma once
// Error numbers of the engine: 0, a Winsock code or one of the system codes below,
// and the mapping from the Linux errno and resolver errors onto them.

#include <cstddef>
#include <cstdint>

// System codes the engine produces itself.
constexpr uint32_t WSA_INVALID_HANDLE = 6;
constexpr uint32_t WSA_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t WSA_INVALID_PARAMETER = 87;
constexpr uint32_t WAIT_TIMEOUT_CODE = 258;
constexpr uint32_t WSA_IO_PENDING = 997;
constexpr uint32_t ERROR_TIMEOUT = 1460;

// Winsock codes the engine returns by name.
constexpr uint32_t WSAEMFILE = 10024;
constexpr uint32_t WSAEWOULDBLOCK = 10035;
constexpr uint32_t WSAENOTSOCK = 10038;
constexpr uint32_t WSAEADDRINUSE = 10048;
constexpr uint32_t WSAEADDRNOTAVAIL = 10049;
constexpr uint32_t WSAENETDOWN = 10050;
constexpr uint32_t WSAECONNABORTED = 10053;
constexpr uint32_t WSAECONNRESET = 10054;
constexpr uint32_t WSAENOBUFS = 10055;
constexpr uint32_t WSAEISCONN = 10056;
constexpr uint32_t WSAENOTCONN = 10057;
constexpr uint32_t WSAESHUTDOWN = 10058;
constexpr uint32_t WSAECONNREFUSED = 10061;
constexpr uint32_t WSASYSCALLFAILURE = 10107;

namespace Platform {

// The Winsock code for a Linux errno; an errno without counterpart gives WSASYSCALLFAILURE.
uint32_t WinsockCodeFromErrno(int error);
// The Winsock code for a getaddrinfo() result (EAI_SYSTEM takes the errno given).
uint32_t WinsockCodeFromResolverError(int resolverError, int error);
// The process or the system is short of descriptors, buffers or memory: a condition that
// passes, so an operation that failed on it is worth trying again later.
bool IsResourceShortage(uint32_t code);

// The system's explanation of a code, without trailing white space, into buffer.
// Returns false when there is none or when it does not fit into size bytes with its terminator.
bool ExplainErrorCode(uint32_t code, char* buffer, size_t size);

}  // namespace Platform
