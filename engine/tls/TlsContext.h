#pragma once
// A TLS context: what every session made from it shares. A client's: the trust store (the
// system's, or a CA file), whether the peer's certificate must verify, a client
// certificate, the lowest protocol version, the ALPN list and the handshake's limit. Made
// once per connect; the sessions keep their own reference to OpenSSL's object, so the
// context may go before them. A server's: its certificate, the authorities its clients'
// certificates must come from, the ALPN list it answers from; made at Listen and shared by
// the sessions of its clients (the ALPN answer points into it).
// Both sides refuse renegotiation and give their record buffers back while idle.

#include "engine/NetAddress.h"
#include "engine/TlsSettings.h"

#include <cstdint>
#include <memory>
#include <string>

struct ssl_ctx_st;

class TlsContext {
public:
    // 87 for settings out of range (an ALPN name empty or longer than 255 bytes, a
    // certificate without its key or a key without its certificate); SEC_E_INTERNAL_ERROR,
    // with OpenSSL's reason, when it cannot be made (a CA file that does not load, a
    // certificate or key that does not, or a key that does not match).
    static uint32_t MakeClient(const TlsClientSettings& settings, std::unique_ptr<TlsContext>& context,
                               std::string& reason);
    // The same for a server bound to bind; serving gets the Serving note of its certificate.
    static uint32_t MakeServer(const TlsServerSettings& settings, const NetAddress& bind,
                               std::shared_ptr<TlsContext>& context, std::string& reason, TlsNote& serving);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* Handle() const { return Context; }
    uint32_t HandshakeLimitMs() const { return LimitMs; }
    // The ALPN list in its wire form: each name after its length byte.
    const std::string& AlpnList() const { return Alpn; }

private:
    TlsContext() = default;

    ssl_ctx_st* Context = nullptr;
    uint32_t LimitMs = 0;
    std::string Alpn;
};

namespace TlsText {
// OpenSSL's text of the oldest error queued on this thread, or `otherwise`.
std::string QueuedReason(const char* otherwise);
}  // namespace TlsText
