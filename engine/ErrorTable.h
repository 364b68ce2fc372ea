#pragma once
// Every error code the engine knows, in one list: the code, its Windows Sockets 2 name,
// the Linux errno values and resolver (getaddrinfo) errors that map onto it, and our own
// explanation where Linux has no text for it. Engine results are 0 or one of these codes;
// FormatError and the platform's errno mapping both read the list.

#include <cstddef>
#include <cstdint>
#include <span>

// NAMED(Constant, Code, Errnos, ResolverErrors, Explanation) is a code shown under the
// name of its constant; UNNAMED(...) one shown as "Code %u". Errnos and ResolverErrors are
// lists in parentheses whose first entry gives the system's explanation; Explanation is
// our own text, or nullptr to take that one. Winsock codes are 10000 plus the BSD errno;
// the errno column pairs them with Linux's numbers for the same condition, Linux-only
// causes of it second. The TLS layer's codes (engine/tls/) are the SEC_E values of the
// Windows TLS provider, under their names. The rows are in code order. The errno and resolver names are
// expanded only where the rows are built, so this header needs no system header.
#define ENGINE_ERROR_TABLE(NAMED, UNNAMED)                                                                    \
    NAMED(WSA_INVALID_HANDLE, 6, (), (), "The handle is invalid.")                                            \
    NAMED(WSA_NOT_ENOUGH_MEMORY, 8, (), (EAI_MEMORY),                                                         \
          "Not enough memory is available to complete this operation.")                                       \
    NAMED(WSA_INVALID_PARAMETER, 87, (), (), "The parameter is incorrect.")                                   \
    UNNAMED(WAIT_TIMEOUT_CODE, 258, (), (), "The wait operation timed out.")                                  \
    NAMED(WSA_OPERATION_ABORTED, 995, (), (), "The I/O operation has been aborted.")                          \
    NAMED(WSA_IO_INCOMPLETE, 996, (), (), "The overlapped I/O event object is not in a signaled state.")      \
    NAMED(WSA_IO_PENDING, 997, (), (), "An overlapped I/O operation is in progress.")                         \
    UNNAMED(ERROR_TIMEOUT, 1460, (), (), "The operation returned because the time-out period expired.")       \
    NAMED(WSAEINTR, 10004, (EINTR), (), nullptr)                                                              \
    NAMED(WSAEBADF, 10009, (EBADF), (), nullptr)                                                              \
    NAMED(WSAEACCES, 10013, (EACCES, EPERM), (), nullptr)                                                     \
    NAMED(WSAEFAULT, 10014, (EFAULT), (), nullptr)                                                            \
    NAMED(WSAEINVAL, 10022, (EINVAL), (), nullptr)                                                            \
    NAMED(WSAEMFILE, 10024, (EMFILE, ENFILE), (), nullptr)                                                    \
    NAMED(WSAEWOULDBLOCK, 10035, (EAGAIN), (), nullptr)                                                       \
    NAMED(WSAEINPROGRESS, 10036, (EINPROGRESS), (), nullptr)                                                  \
    NAMED(WSAEALREADY, 10037, (EALREADY), (), nullptr)                                                        \
    NAMED(WSAENOTSOCK, 10038, (ENOTSOCK), (), nullptr)                                                        \
    NAMED(WSAEDESTADDRREQ, 10039, (EDESTADDRREQ), (), nullptr)                                                \
    NAMED(WSAEMSGSIZE, 10040, (EMSGSIZE), (), nullptr)                                                        \
    NAMED(WSAEPROTOTYPE, 10041, (EPROTOTYPE), (), nullptr)                                                    \
    NAMED(WSAENOPROTOOPT, 10042, (ENOPROTOOPT), (), nullptr)                                                  \
    NAMED(WSAEPROTONOSUPPORT, 10043, (EPROTONOSUPPORT), (), nullptr)                                          \
    NAMED(WSAESOCKTNOSUPPORT, 10044, (ESOCKTNOSUPPORT), (), nullptr)                                          \
    NAMED(WSAEOPNOTSUPP, 10045, (EOPNOTSUPP), (), nullptr)                                                    \
    NAMED(WSAEPFNOSUPPORT, 10046, (EPFNOSUPPORT), (), nullptr)                                                \
    NAMED(WSAEAFNOSUPPORT, 10047, (EAFNOSUPPORT), (), nullptr)                                                \
    NAMED(WSAEADDRINUSE, 10048, (EADDRINUSE), (), nullptr)                                                    \
    NAMED(WSAEADDRNOTAVAIL, 10049, (EADDRNOTAVAIL), (), nullptr)                                              \
    NAMED(WSAENETDOWN, 10050, (ENETDOWN), (), nullptr)                                                        \
    NAMED(WSAENETUNREACH, 10051, (ENETUNREACH), (), nullptr)                                                  \
    NAMED(WSAENETRESET, 10052, (ENETRESET), (), nullptr)                                                      \
    NAMED(WSAECONNABORTED, 10053, (ECONNABORTED), (), nullptr)                                                \
    NAMED(WSAECONNRESET, 10054, (ECONNRESET), (), nullptr)                                                    \
    NAMED(WSAENOBUFS, 10055, (ENOBUFS, ENOMEM), (), nullptr)                                                  \
    NAMED(WSAEISCONN, 10056, (EISCONN), (), nullptr)                                                          \
    NAMED(WSAENOTCONN, 10057, (ENOTCONN), (), nullptr)                                                        \
    NAMED(WSAESHUTDOWN, 10058, (ESHUTDOWN, EPIPE), (), nullptr)                                               \
    NAMED(WSAETOOMANYREFS, 10059, (ETOOMANYREFS), (), nullptr)                                                \
    NAMED(WSAETIMEDOUT, 10060, (ETIMEDOUT), (), nullptr)                                                      \
    NAMED(WSAECONNREFUSED, 10061, (ECONNREFUSED), (), nullptr)                                                \
    NAMED(WSAELOOP, 10062, (ELOOP), (), nullptr)                                                              \
    NAMED(WSAENAMETOOLONG, 10063, (ENAMETOOLONG), (), nullptr)                                                \
    NAMED(WSAEHOSTDOWN, 10064, (EHOSTDOWN), (), nullptr)                                                      \
    NAMED(WSAEHOSTUNREACH, 10065, (EHOSTUNREACH), (), nullptr)                                                \
    NAMED(WSAENOTEMPTY, 10066, (ENOTEMPTY), (), nullptr)                                                      \
    NAMED(WSAEPROCLIM, 10067, (), (), "Too many processes are using the socket layer.")                       \
    NAMED(WSAEUSERS, 10068, (EUSERS), (), nullptr)                                                            \
    NAMED(WSAEDQUOT, 10069, (EDQUOT), (), nullptr)                                                            \
    NAMED(WSAESTALE, 10070, (ESTALE), (), nullptr)                                                            \
    NAMED(WSAEREMOTE, 10071, (EREMOTE), (), nullptr)                                                          \
    NAMED(WSASYSNOTREADY, 10091, (), (), "The network subsystem is not ready for network communication.")     \
    NAMED(WSAVERNOTSUPPORTED, 10092, (), (), "The requested version of the socket layer is not supported.")   \
    NAMED(WSANOTINITIALISED, 10093, (), (), "The socket layer has not been started successfully yet.")        \
    NAMED(WSAEDISCON, 10101, (), (), "The remote party has started a graceful shutdown.")                     \
    NAMED(WSAENOMORE, 10102, (), (), "No more results can be returned by the lookup.")                        \
    NAMED(WSAECANCELLED, 10103, (), (), "The lookup was cancelled while it was still in progress.")           \
    NAMED(WSAEINVALIDPROCTABLE, 10104, (), (), "The procedure call table is invalid.")                        \
    NAMED(WSAEINVALIDPROVIDER, 10105, (), (), "The requested service provider is invalid.")                   \
    NAMED(WSAEPROVIDERFAILEDINIT, 10106, (), (),                                                              \
          "The requested service provider could not be loaded or initialized.")                               \
    NAMED(WSASYSCALLFAILURE, 10107, (), (), "A system call that should never fail has failed.")               \
    NAMED(WSASERVICE_NOT_FOUND, 10108, (), (), "No such service is known in the specified name space.")       \
    NAMED(WSATYPE_NOT_FOUND, 10109, (), (), "The specified class was not found.")                             \
    NAMED(WSA_E_NO_MORE, 10110, (), (), "No more results can be returned by the lookup.")                     \
    NAMED(WSA_E_CANCELLED, 10111, (), (), "The lookup was cancelled while it was still in progress.")         \
    NAMED(WSAEREFUSED, 10112, (), (), "The query was refused.")                                               \
    NAMED(WSAHOST_NOT_FOUND, 11001, (), (EAI_NONAME), nullptr)                                                \
    NAMED(WSATRY_AGAIN, 11002, (), (EAI_AGAIN), nullptr)                                                      \
    NAMED(WSANO_RECOVERY, 11003, (), (EAI_FAIL), nullptr)                                                     \
    NAMED(WSANO_DATA, 11004, (), (EAI_NODATA, EAI_ADDRFAMILY), nullptr)                                       \
    NAMED(SEC_E_INTERNAL_ERROR, 0x80090304, (), (),                                                           \
          "The TLS library could not set up the connection.")                                                 \
    NAMED(SEC_E_INCOMPLETE_MESSAGE, 0x80090318, (), (),                                                       \
          "The TLS stream ended without the peer's close_notify.")                                            \
    NAMED(SEC_E_WRONG_PRINCIPAL, 0x80090322, (), (),                                                          \
          "The certificate is not for the name or address connected to.")                                     \
    NAMED(SEC_E_UNTRUSTED_ROOT, 0x80090325, (), (),                                                           \
          "The certificate chain was issued by an authority that is not trusted.")                            \
    NAMED(SEC_E_ILLEGAL_MESSAGE, 0x80090326, (), (),                                                          \
          "The message received was unexpected or badly formatted.")                                          \
    NAMED(SEC_E_CERT_UNKNOWN, 0x80090327, (), (),                                                             \
          "An unknown error occurred while processing the certificate.")                                      \
    NAMED(SEC_E_CERT_EXPIRED, 0x80090328, (), (),                                                             \
          "The received certificate has expired or is not valid yet.")                                        \
    NAMED(SEC_E_ALGORITHM_MISMATCH, 0x80090331, (), (),                                                       \
          "The client and server have no protocol version or algorithm in common.")

#define ENGINE_ERROR_CONSTANT(Constant, Code, Errnos, ResolverErrors, Explanation) constexpr uint32_t Constant = Code;
ENGINE_ERROR_TABLE(ENGINE_ERROR_CONSTANT, ENGINE_ERROR_CONSTANT)
#undef ENGINE_ERROR_CONSTANT

struct ErrorRow {
    uint32_t Code;
    const char* Name;  // nullptr for a code shown as "Code %u"
    // 0 marks an unused place: it is neither an errno nor a resolver error.
    int Errnos[2];
    int ResolverErrors[2];
    const char* Explanation;  // nullptr: the system's text of the first errno or resolver error
};

// All rows, in code order.
std::span<const ErrorRow> ErrorRows();
// The row of a code, or nullptr for a code the engine does not know.
const ErrorRow* FindErrorRow(uint32_t code);
// The explanation of a code, without trailing white space, into buffer. Returns false when
// there is none or when it does not fit into size bytes with its terminator.
bool ExplainError(uint32_t code, char* buffer, size_t size);
// The process or the system is short of descriptors, buffers or memory: a condition that
// passes, so an operation that failed on it is worth trying again later.
bool IsResourceShortage(uint32_t code);
// The system has no support for an address family (no IPv6 in the kernel).
bool IsFamilyUnavailable(uint32_t code);
