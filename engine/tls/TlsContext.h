#pragma once
// A TLS context: what every session made from it shares. A client's: the trust store (the
// system's, or a CA file), whether the peer's certificate must verify, the lowest protocol
// version, the ALPN list and the handshake's limit. Made once per connect; the sessions
// keep their own reference to OpenSSL's object, so the context may go before them.

#include "engine/TlsSettings.h"

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;

class TlsContext {
public:
    // 87 for settings out of range (an ALPN name empty or longer than 255 bytes);
    // SEC_E_INTERNAL_ERROR, with OpenSSL's reason, when it cannot be made (a CA file that
    // does not load).
    static uint32_t MakeClient(const TlsClientSettings& settings, std::unique_ptr<TlsContext>& context,
                               std::string& reason);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* Handle() const { return Context; }
    uint32_t HandshakeLimitMs() const { return LimitMs; }

private:
    TlsContext() = default;

    ssl_ctx_st* Context = nullptr;
    uint32_t LimitMs = 0;
};

namespace TlsText {
// OpenSSL's text of the oldest error queued on this thread, or `otherwise`.
std::string QueuedReason(const char* otherwise);
}  // namespace TlsText
