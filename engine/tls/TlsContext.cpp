/*
 * Builds the OpenSSL contexts that client and server sessions are made from. Each maker checks the
 * settings first, then creates the context, applies the limits common to both sides, and adds
 * trust, certificate and ALPN. The new object is handed to the caller only after the last step, so
 * a failure leaves the caller's pointer empty and frees what was built. On the server the ALPN
 * callback reads the list stored in the context object, which must therefore live as long as
 * handshakes can run.
 */
#include "engine/tls/TlsContext.h"

#include "engine/ErrorTable.h"
#include "engine/tls/TlsCertificate.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>

namespace {

// Each name goes after one length byte, which is why 255 is the longest and an empty name is
// refused. For example h2 and http/1.1 become 02 h2 08 http/1.1, 3 + 9 = 12 bytes.
uint32_t WireForm(const std::vector<std::string>& protocols, std::string& wire)
{
    wire.clear();
    for (const std::string& protocol : protocols) {
        if (protocol.empty() || protocol.size() > 255)
            return WSA_INVALID_PARAMETER;
        wire += char(protocol.size());
        wire += protocol;
    }
    return 0;
}

// What both sides set: the lowest version, no renegotiation (a peer's request is refused
// with an alert), and record buffers that go back while nothing is in flight.
bool Harden(SSL_CTX* context, TlsVersion minimum)
{
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    return SSL_CTX_set_min_proto_version(context, minimum == TlsVersion::Tls13 ? TLS1_3_VERSION : TLS1_2_VERSION) == 1;
}

uint32_t SetUpFailed(std::string& reason)
{
    reason = TlsText::QueuedReason("cannot set up TLS");
    ERR_clear_error();
    return SEC_E_INTERNAL_ERROR;
}

// The first protocol of our list that the client offers; none: the handshake fails with
// the no_application_protocol alert.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
               unsigned offeredLength, void* served)
{
    const std::string& ours = *static_cast<const std::string*>(served);
    // The outer loop walks our list, so our order decides and not the client's. With h2, http/1.1
    // here and http/1.1, h2 offered, the first round skips the 8-byte name, finds h2 at offset 9
    // and picks it. The uint8_t cast keeps a length above 127 from turning negative where char is
    // signed.
    for (size_t i = 0; i < ours.size(); i += 1 + size_t(uint8_t(ours[i]))) {
        const size_t length = uint8_t(ours[i]);
        for (unsigned j = 0; j < offeredLength; j += 1 + unsigned(offered[j])) {
            const unsigned theirs = offered[j];
            if (j + 1 + theirs > offeredLength)
                break;  // a list that runs past its end: what is left is not a name
            if (theirs == length && std::memcmp(offered + j + 1, ours.data() + i + 1, length) == 0) {
                *out = reinterpret_cast<const unsigned char*>(ours.data() + i + 1);
                *outLength = static_cast<unsigned char>(length);
                // The pick points into our list and is not copied, so the list must outlive the
                // call.
                return SSL_TLSEXT_ERR_OK;
            }
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

}  // namespace

// Only peeks: the error stays queued, so callers clear the queue once they have the text. The
// makers also clear it before they start, or the oldest error could be one left by earlier work on
// this thread.
std::string TlsText::QueuedReason(const char* otherwise)
{
    const char* text = ERR_reason_error_string(ERR_peek_error());
    return text != nullptr ? text : otherwise;
}

uint32_t TlsContext::MakeClient(const TlsClientSettings& settings, std::unique_ptr<TlsContext>& context,
                                std::string& reason)
{
    // Emptied before the first check, so no error return leaves the caller with an earlier
    // context.
    context.reset();
    reason.clear();
    std::string alpn;
    if (const uint32_t error = WireForm(settings.Alpn, alpn))
        return error;
    if (settings.CertificateFile.empty() != settings.KeyFile.empty())
        return WSA_INVALID_PARAMETER;

    ERR_clear_error();
    std::unique_ptr<TlsContext> created(new TlsContext);
    SSL_CTX* made = created->Context = SSL_CTX_new(TLS_client_method());
    bool ok = made != nullptr && Harden(made, settings.MinimumVersion);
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
    if (!ok)
        return SetUpFailed(reason);
    if (!settings.CertificateFile.empty())
        if (const uint32_t error = TlsCertificate::Load(made, settings.CertificateFile, settings.KeyFile, reason))
            return error;
    // With verification off, the result is still worked out, for the summary.
    SSL_CTX_set_verify(made, settings.AcceptAnyCertificate ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    created->LimitMs = settings.HandshakeLimitMs;
    context = std::move(created);
    return 0;
}

uint32_t TlsContext::MakeServer(const TlsServerSettings& settings, const NetAddress& bind,
                                std::shared_ptr<TlsContext>& context, std::string& reason, TlsNote& serving)
{
    context.reset();
    reason.clear();
    serving = TlsNote{};
    std::shared_ptr<TlsContext> created(new TlsContext);
    // The list is written straight into the heap object because the callback set below keeps its
    // address; moving the shared pointer does not move the string.
    if (const uint32_t error = WireForm(settings.Alpn, created->Alpn))
        return error;
    if (settings.CertificateFile.empty() != settings.KeyFile.empty())
        return WSA_INVALID_PARAMETER;

    ERR_clear_error();
    SSL_CTX* made = created->Context = SSL_CTX_new(TLS_server_method());
    if (made == nullptr || !Harden(made, settings.MinimumVersion))
        return SetUpFailed(reason);
    const bool selfSigned = settings.CertificateFile.empty();
    const uint32_t loaded = selfSigned ? TlsCertificate::MakeSelfSigned(made, bind, reason)
                                       : TlsCertificate::Load(made, settings.CertificateFile, settings.KeyFile, reason);
    if (loaded != 0)
        return loaded;
    // No cache of sessions that grows with the clients served; tickets still resume, and a
    // resumed session keeps the client certificate it was verified with.
    SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
    static const unsigned char SessionContext[] = "varnholt-tcp-socket";
    // OpenSSL needs a session id context to resume sessions when client certificates are verified.
    // The size leaves out the terminating zero.
    if (SSL_CTX_set_session_id_context(made, SessionContext, sizeof SessionContext - 1) != 1)
        return SetUpFailed(reason);
    if (!settings.ClientCaFile.empty()) {
        STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(settings.ClientCaFile.c_str());
        // The file is read twice for two uses: the names are sent to clients as a hint which
        // certificate to choose, while the loaded locations are what a client's certificate is
        // verified against. Until the context takes the list it is ours to free, which accepts
        // null too.
        if (names == nullptr || SSL_CTX_load_verify_locations(made, settings.ClientCaFile.c_str(), nullptr) != 1) {
            sk_X509_NAME_pop_free(names, X509_NAME_free);
            reason = "client CA file " + settings.ClientCaFile + ": " + TlsText::QueuedReason("cannot be read");
            ERR_clear_error();
            return SEC_E_INTERNAL_ERROR;
        }
        SSL_CTX_set_client_CA_list(made, names);  // takes the list
        // The second flag refuses a client that sends no certificate; with SSL_VERIFY_PEER alone
        // it would get in.
        SSL_CTX_set_verify(made, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Without a list no callback is set, so a client's ALPN offer is ignored and does not fail the
    // handshake.
    if (!created->Alpn.empty())
        SSL_CTX_set_alpn_select_cb(made, &SelectAlpn, &created->Alpn);

    serving.What = TlsNote::Kind::Serving;
    TlsCertificate::Describe(SSL_CTX_get0_certificate(made), serving);
    serving.SelfSigned = selfSigned;
    created->LimitMs = settings.HandshakeLimitMs;
    context = std::move(created);
    return 0;
}

TlsContext::~TlsContext()
{
    // Drops one reference; sessions made from the context hold their own. Null, left when
    // SSL_CTX_new failed, is accepted.
    SSL_CTX_free(Context);
}
