#include "engine/platform/ErrorCodes.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <string.h>

namespace Platform {
namespace {

struct ErrnoCode {
    int Error;
    uint32_t Code;
};

// Winsock codes are 10000 plus the BSD errno; this table pairs them with Linux's numbers.
// The first entry for a code is the errno whose text explains it.
constexpr ErrnoCode ErrnoCodes[] = {
    {EINTR, 10004},        {EBADF, 10009},           {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},          {EAGAIN, 10035},          {EINPROGRESS, 10036},
    {EALREADY, 10037},     {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},     {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},   {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},       {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053}, {ECONNRESET, 10054},      {ENOBUFS, 10055},         {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},           {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},       {EUSERS, 10068},          {EDQUOT, 10069},
    {ESTALE, 10070},       {EREMOTE, 10071},
    // Linux-only causes of the same conditions.
    {EPIPE, 10058},        {ENOMEM, 10055},          {ENFILE, 10024},          {EPERM, 10013},
};

struct ResolverCode {
    int Error;
    uint32_t Code;
};

constexpr ResolverCode ResolverCodes[] = {
    {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003},
    {EAI_NODATA, 11004}, {EAI_ADDRFAMILY, 11004}, {EAI_MEMORY, WSA_NOT_ENOUGH_MEMORY},
};

struct OwnText {
    uint32_t Code;
    const char* Text;
};

// Codes that Linux has no text for.
constexpr OwnText OwnTexts[] = {
    {6, "The handle is invalid."},
    {8, "Not enough memory is available to complete this operation."},
    {87, "The parameter is incorrect."},
    {258, "The wait operation timed out."},
    {995, "The I/O operation has been aborted."},
    {996, "The overlapped I/O event object is not in a signaled state."},
    {997, "An overlapped I/O operation is in progress."},
    {1460, "The operation returned because the time-out period expired."},
    {10067, "Too many processes are using the socket layer."},
    {10091, "The network subsystem is not ready for network communication."},
    {10092, "The requested version of the socket layer is not supported."},
    {10093, "The socket layer has not been started successfully yet."},
    {10101, "The remote party has started a graceful shutdown."},
    {10102, "No more results can be returned by the lookup."},
    {10103, "The lookup was cancelled while it was still in progress."},
    {10104, "The procedure call table is invalid."},
    {10105, "The requested service provider is invalid."},
    {10106, "The requested service provider could not be loaded or initialized."},
    {10107, "A system call that should never fail has failed."},
    {10108, "No such service is known in the specified name space."},
    {10109, "The specified class was not found."},
    {10110, "No more results can be returned by the lookup."},
    {10111, "The lookup was cancelled while it was still in progress."},
    {10112, "The query was refused."},
};

bool CopyTrimmed(const char* text, char* buffer, size_t size)
{
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr(" \t\r\n\v\f", text[length - 1]) != nullptr)
        --length;
    if (length == 0 || length >= size)
        return false;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

}  // namespace

uint32_t WinsockCodeFromErrno(int error)
{
    for (const ErrnoCode& entry : ErrnoCodes)
        if (entry.Error == error)
            return entry.Code;
    return WSASYSCALLFAILURE;
}

uint32_t WinsockCodeFromResolverError(int resolverError, int error)
{
    if (resolverError == EAI_SYSTEM)
        return WinsockCodeFromErrno(error);
    for (const ResolverCode& entry : ResolverCodes)
        if (entry.Error == resolverError)
            return entry.Code;
    return 11003;  // WSANO_RECOVERY
}

bool ExplainErrorCode(uint32_t code, char* buffer, size_t size)
{
    if (size == 0)
        return false;
    for (const ErrnoCode& entry : ErrnoCodes)
        if (entry.Code == code) {
            char text[1024];
            return CopyTrimmed(strerror_r(entry.Error, text, sizeof text), buffer, size);
        }
    for (const ResolverCode& entry : ResolverCodes)
        if (entry.Code == code && code >= 11000)
            return CopyTrimmed(gai_strerror(entry.Error), buffer, size);
    for (const OwnText& entry : OwnTexts)
        if (entry.Code == code)
            return CopyTrimmed(entry.Text, buffer, size);
    return false;
}

bool IsResourceShortage(uint32_t code)
{
    return code == WSAEMFILE || code == WSAENOBUFS || code == WSA_NOT_ENOUGH_MEMORY;
}

}  // namespace Platform
