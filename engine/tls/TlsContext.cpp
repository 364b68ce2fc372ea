#include "engine/tls/TlsContext.h"

#include "engine/ErrorTable.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

std::string TlsText::QueuedReason(const char* otherwise)
{
    const char* text = ERR_reason_error_string(ERR_peek_error());
    return text != nullptr ? text : otherwise;
}

uint32_t TlsContext::MakeClient(const TlsClientSettings& settings, std::unique_ptr<TlsContext>& context,
                                std::string& reason)
{
    context.reset();
    reason.clear();
    std::string alpn;  // the wire form: each name after its length byte
    for (const std::string& protocol : settings.Alpn) {
        if (protocol.empty() || protocol.size() > 255)
            return WSA_INVALID_PARAMETER;
        alpn += char(protocol.size());
        alpn += protocol;
    }

    ERR_clear_error();
    std::unique_ptr<TlsContext> created(new TlsContext);
    SSL_CTX* made = created->Context = SSL_CTX_new(TLS_client_method());
    const int minimum = settings.MinimumVersion == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
    bool ok = made != nullptr && SSL_CTX_set_min_proto_version(made, minimum) == 1;
    if (ok && settings.CaFile.empty()) {
        ok = SSL_CTX_set_default_verify_paths(made) == 1;
    } else if (ok && SSL_CTX_load_verify_locations(made, settings.CaFile.c_str(), nullptr) != 1) {
        reason = "CA file " + settings.CaFile + ": " + TlsText::QueuedReason("cannot be read");
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    // 0 is success here, unlike the calls around it.
    if (ok && !alpn.empty())
        ok = SSL_CTX_set_alpn_protos(made, reinterpret_cast<const unsigned char*>(alpn.data()), unsigned(alpn.size())) ==
             0;
    if (!ok) {
        reason = TlsText::QueuedReason("cannot set up TLS");
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    // With verification off, the result is still worked out, for the summary.
    SSL_CTX_set_verify(made, settings.AcceptAnyCertificate ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    created->LimitMs = settings.HandshakeLimitMs;
    context = std::move(created);
    return 0;
}

TlsContext::~TlsContext()
{
    SSL_CTX_free(Context);
}
