/*
 * Runs TLS over a non-blocking socket by keeping OpenSSL away from it: the engine reads from and
 * writes to two memory BIOs. Incoming bytes go from the socket through Receive into Input, where
 * Handshake or Read takes them. Whatever OpenSSL produces lands in Output, is moved by
 * CollectOutput to Unsent and leaves through Flush, which can stop midway and go on later.
 * Handshake, Read and Send share this path, so their records leave in the order they were made.
 * Each clears the thread's error queue before its OpenSSL call, because SSL_get_error and Failure
 * look at that queue.
 */
#include "engine/tls/TlsSession.h"

#include "engine/tls/TlsCertificate.h"
#include "engine/tls/TlsContext.h"

#include "engine/ErrorTable.h"
#include "engine/MemoryBuffer.h"
#include "engine/platform/Sockets.h"

#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>

namespace {

using TlsText::QueuedReason;

// The server's pick comes from the peer: anything outside printable ASCII as \xNN.
std::string PrintableText(const unsigned char* bytes, unsigned length)
{
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += char(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

// Sorts the verify result into wrong name, outside its validity period, or no chain to a trusted
// root. Other results, such as a revoked certificate, share the default.
uint32_t VerifyFailureCode(long result)
{
    switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return SEC_E_WRONG_PRINCIPAL;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return SEC_E_CERT_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return SEC_E_UNTRUSTED_ROOT;
    default:
        return SEC_E_CERT_UNKNOWN;
    }
}

// Mixes errors found on this side with alerts sent by the peer, whose names contain ALERT. A
// missing peer certificate arises on a server that demands one from its clients.
uint32_t ProtocolFailureCode(int reason)
{
    switch (reason) {
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return SEC_E_INCOMPLETE_MESSAGE;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL:
    case SSL_R_NO_APPLICATION_PROTOCOL:
        return SEC_E_ALGORITHM_MISMATCH;
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
        return SEC_E_CERT_UNKNOWN;
    // The peer's verdict on our certificate, in its alert.
    case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
        return SEC_E_CERT_EXPIRED;
    case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        return SEC_E_UNTRUSTED_ROOT;
    case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
    case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
    case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
        return SEC_E_CERT_UNKNOWN;
    default:
        return SEC_E_ILLEGAL_MESSAGE;
    }
}

// Sees the alerts we send: a peer's request to renegotiate is refused with a warning
// that OpenSSL then carries on after, which the session turns into its end.
void WatchAlerts(const SSL* ssl, int where, int value)
{
    // SSL_CB_WRITE_ALERT is made of two bits, so both must be set; a plain non-zero test would
    // also match alerts read. The low byte of value is the alert's description and the byte above
    // it the level: a warning gives 0x0164, and 0x64 = 100 is no_renegotiation.
    if ((where & SSL_CB_WRITE_ALERT) == SSL_CB_WRITE_ALERT && (value & 0xFF) == SSL_AD_NO_RENEGOTIATION)
        static_cast<TlsSession*>(SSL_get_app_data(ssl))->NoteRenegotiationRefused();
}

// The address's text without the scope: the form a certificate's IP entry is checked in.
std::string BareAddressText(const NetAddress& address)
{
    NetAddress bare = address;
    bare.Scope = 0;
    bare.Port = 0;
    return FormatAddress(bare);
}

}  // namespace

// Builds what both kinds of session share; the caller then sets the connect or accept state. The
// app data holds the session's address, which stays good because only the owning pointer moves,
// not the heap object.
uint32_t TlsSession::Make(ssl_ctx_st* context, std::unique_ptr<TlsSession>& session, std::string& reason)
{
    session.reset();
    reason.clear();
    ERR_clear_error();
    std::unique_ptr<TlsSession> created(new TlsSession);
    TlsSession& s = *created;
    bool made = (s.Ssl = SSL_new(context)) != nullptr;  // takes its own reference to the context
    if (made) {
        s.Input = BIO_new(BIO_s_mem());
        s.Output = BIO_new(BIO_s_mem());
        made = s.Input != nullptr && s.Output != nullptr;
        if (!made) {
            // Either may be null, which BIO_free accepts. Once SSL_set_bio has run, the SSL object
            // owns both and they must not be freed here.
            BIO_free(s.Input);
            BIO_free(s.Output);
            s.Input = s.Output = nullptr;
        } else {
            SSL_set_bio(s.Ssl, s.Input, s.Output);
            made = SSL_set_app_data(s.Ssl, &s) == 1;
            SSL_set_info_callback(s.Ssl, &WatchAlerts);
        }
    }
    if (!made) {
        reason = QueuedReason("cannot set up TLS");
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    session = std::move(created);
    return 0;
}

uint32_t TlsSession::StartClient(const TlsContext& context, const NetAddress& server, std::string_view name,
                                 std::unique_ptr<TlsSession>& session, std::string& reason)
{
    session.reset();
    // OpenSSL gets the name as a C string, so a zero byte inside would cut it: a name of a, zero,
    // b would be checked as a alone.
    const std::string checked(name);
    if (checked.find('\0') != std::string::npos)
        return WSA_INVALID_PARAMETER;
    std::unique_ptr<TlsSession> created;
    if (const uint32_t error = Make(context.Handle(), created, reason))
        return error;
    TlsSession& s = *created;
    // With verification off the result is still worked out, for the summary.
    const std::optional<NetAddress> literal = checked.empty() ? std::optional<NetAddress>(server)
                                                              : ParseAddress(checked);
    bool made = false;
    // An address is matched against the certificate's IP entries and is not sent as server name,
    // since SNI carries host names only. An empty name falls back to the address connected to. For
    // a host name, one call sends it to the server and the other has the certificate checked for
    // it; both are needed.
    if (literal)
        made = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.Ssl), BareAddressText(*literal).c_str()) == 1;
    else
        made = SSL_set_tlsext_host_name(s.Ssl, checked.c_str()) == 1 && SSL_set1_host(s.Ssl, checked.c_str()) == 1;
    if (!made) {
        reason = QueuedReason("cannot set up TLS");
        ERR_clear_error();
        return SEC_E_INTERNAL_ERROR;
    }
    SSL_set_connect_state(s.Ssl);
    s.LimitMs = context.HandshakeLimitMs();
    session = std::move(created);
    return 0;
}

uint32_t TlsSession::StartServer(const std::shared_ptr<const TlsContext>& context,
                                 std::unique_ptr<TlsSession>& session, std::string& reason)
{
    session.reset();
    std::unique_ptr<TlsSession> created;
    if (const uint32_t error = Make(context->Handle(), created, reason))
        return error;
    SSL_set_accept_state(created->Ssl);
    created->LimitMs = context->HandshakeLimitMs();
    // Keeps the context object alive, not just OpenSSL's part of it: the ALPN callback reads the
    // list inside it during the handshake.
    created->Server = context;
    session = std::move(created);
    return 0;
}

TlsSession::~TlsSession()
{
    // Frees both BIOs too, as the SSL object owns them.
    SSL_free(Ssl);
}

// Only moves encrypted bytes from the socket into Input; Handshake or Read must follow to make use
// of them. A socket with nothing to read gives 0 with received 0. scratch is free again on return,
// since the BIO has copied its bytes.
uint32_t TlsSession::Receive(SocketEvent& event, uint8_t* scratch, uint32_t size, uint32_t& received)
{
    received = 0;
    const uint32_t error = Platform::ReceiveSome(event, scratch, size, received);
    if (error == WSAEWOULDBLOCK) {
        received = 0;
        return 0;
    }
    if (error != 0)
        return error;
    // A memory BIO grows to take what it is given, so a short write means that memory ran out.
    if (received > 0 && BIO_write(Input, scratch, int(received)) != int(received)) {
        FailureText = "out of memory";
        return WSA_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

// Advances as far as the input at hand allows. A return of 0 does not mean finished: it also
// covers waiting for the peer, and Done tells the two apart.
uint32_t TlsSession::Handshake(SocketEvent& event)
{
    if (Done)
        return 0;
    ERR_clear_error();
    const int result = SSL_do_handshake(Ssl);
    // Asked at once, before other OpenSSL calls can change the error queue it depends on.
    const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(Ssl, result);
    CollectOutput();
    if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        Flush(event);  // the alert, if the socket takes it
        return Failure(error);
    }
    Done = result == 1;
    // A full socket is no failure: the rest stays in Unsent for a later Flush, even if the
    // handshake is done by now.
    const uint32_t sent = Flush(event);
    return sent == WSAEWOULDBLOCK ? 0 : sent;
}

// An empty memory BIO normally tells OpenSSL to try again later; from here on it reports the end
// of the stream. Bytes already in Input are still read first. An end without the peer's
// close_notify then comes out as an error and not as a normal close.
void TlsSession::EndOfInput()
{
    BIO_set_mem_eof_return(Input, 0);
}

// Decrypts until OpenSSL wants more input, because records left in Input would cause no new socket
// event. On an error, bytes still counts what was appended to memory before it.
uint32_t TlsSession::Read(SocketEvent& event, MemoryBuffer& memory, uint8_t* scratch, uint32_t size, uint32_t& bytes)
{
    bytes = 0;
    while (!PeerClosed) {
        ERR_clear_error();
        // The cap keeps the length within int.
        const int result = SSL_read(Ssl, scratch, int(std::min<uint32_t>(size, 1u << 30)));
        if (result > 0) {
            // A plain read's block, and room for the record that a read of that much may
            // finish: what one call reads never makes it double.
            if (memory.Capacity() == 0)
                memory.Allocate(size + MaxRecordPlaintext);
            memory.Append(scratch, uint32_t(result));
            bytes += uint32_t(result);
            continue;
        }
        const int error = SSL_get_error(Ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            break;
        if (error == SSL_ERROR_ZERO_RETURN) {
            // The peer's close_notify: its data ended properly. Later calls skip the loop and only
            // send what still waits.
            PeerClosed = true;
            break;
        }
        CollectOutput();
        Flush(event);
        return Failure(error);
    }
    CollectOutput();  // a reply to what the peer sent after the handshake (a key update)
    const uint32_t sent = Flush(event);
    if (RenegotiationRefused) {
        // The connection would go on as it was, while the peer waits for a handshake that
        // never comes or gives up with an alert of its own: it ends here, named.
        FailureText = "no renegotiation";  // OpenSSL's text for SSL_R_NO_RENEGOTIATION
        return SEC_E_ILLEGAL_MESSAGE;
    }
    if (sent == WSAEWOULDBLOCK && Unsent.size() - UnsentDone > MaxRepliesWaiting) {
        // A peer that asks for replies and reads none would make them pile up here.
        FailureText = "replies to the peer pile up unsent";
        return WSAENOBUFS;
    }
    return sent == WSAEWOULDBLOCK ? 0 : sent;
}

// done counts the bytes encrypted, not those the socket took. When Flush returns WSAEWOULDBLOCK,
// call again with the same data and done: the waiting record goes first, then the next is made. 0
// comes only after a Flush with everything encrypted, so by then all of it has reached the socket.
// With 40,000 bytes and records of 16,384, the pieces would be 16,384, 16,384 and 7,232.
uint32_t TlsSession::Send(SocketEvent& event, const uint8_t* data, uint32_t& done, uint32_t length)
{
    // One record at a time, so that what waits here is a record and not the whole block.
    for (;;) {
        if (const uint32_t error = Flush(event))
            return error;
        if (done >= length)
            return 0;
        ERR_clear_error();
        const int result = SSL_write(Ssl, data + done, int(std::min(length - done, MaxRecordPlaintext)));
        if (result <= 0)
            return Failure(SSL_get_error(Ssl, result));
        done += uint32_t(result);
        CollectOutput();
    }
}

// On an error UnsentDone marks where to go on, so no byte is sent twice or skipped. Only a
// complete pass empties the buffer.
uint32_t TlsSession::Flush(SocketEvent& event)
{
    while (UnsentDone < Unsent.size()) {
        uint32_t sent = 0;
        if (const uint32_t error = Platform::SendSome(event, Unsent.data() + UnsentDone,
                                                      uint32_t(Unsent.size() - UnsentDone), sent))
            return error;
        UnsentDone += sent;
    }
    // An idle connection keeps no buffer of its biggest burst.
    if (Unsent.capacity() > KeptBufferCapacity)
        std::vector<uint8_t>().swap(Unsent);
    Unsent.clear();
    UnsentDone = 0;
    return 0;
}

// Not before the handshake is done, when SSL_shutdown is an error. It is a single try: the peer's
// own close_notify is not awaited, and a socket that takes nothing is ignored.
void TlsSession::SendCloseNotify(SocketEvent& event)
{
    if (!Done)
        return;
    ERR_clear_error();
    SSL_shutdown(Ssl);
    ERR_clear_error();
    CollectOutput();
    Flush(event);
}

void TlsSession::CollectOutput()
{
    // Drops the part already sent, so that new records follow directly on the unsent rest and
    // UnsentDone counts from the front again.
    if (UnsentDone > 0) {
        Unsent.erase(Unsent.begin(), Unsent.begin() + std::ptrdiff_t(UnsentDone));
        UnsentDone = 0;
    }
    for (size_t pending = BIO_ctrl_pending(Output); pending > 0; pending = BIO_ctrl_pending(Output)) {
        const size_t before = Unsent.size();
        const size_t chunk = std::min<size_t>(pending, 1u << 30);
        Unsent.resize(before + chunk);
        const int read = BIO_read(Output, Unsent.data() + before, int(chunk));
        // Cuts the buffer back to what was really read, or zero bytes would go out as part of the
        // stream.
        Unsent.resize(before + size_t(read > 0 ? read : 0));
        if (read <= 0)
            break;
    }
    GiveBackBuffers();
}

void TlsSession::GiveBackBuffers()
{
    // Not within the handshake: a fresh input would lose EndOfInput's mark.
    if (!Done)
        return;
    // Only an empty BIO may be replaced, since pending bytes would be lost with it. If no new one
    // can be made, the old one stays in use.
    const auto big = [](BIO* bio) {
        BUF_MEM* held = nullptr;
        return BIO_ctrl_pending(bio) == 0 && BIO_get_mem_ptr(bio, &held) == 1 && held != nullptr &&
               held->max > KeptBufferCapacity;
    };
    if (big(Input))
        if (BIO* fresh = BIO_new(BIO_s_mem())) {
            SSL_set0_rbio(Ssl, fresh);  // frees the old one
            Input = fresh;
        }
    if (big(Output))
        if (BIO* fresh = BIO_new(BIO_s_mem())) {
            SSL_set0_wbio(Ssl, fresh);
            Output = fresh;
        }
}

// Turns the error into a code and a text, then clears the queue. A failed certificate check gets
// its detail from the verify result, as the queue only says that verification failed. The text is
// taken before the clearing.
uint32_t TlsSession::Failure(int sslError)
{
    const unsigned long queued = ERR_peek_error();
    uint32_t code = SEC_E_INTERNAL_ERROR;
    if (sslError == SSL_ERROR_SSL && queued != 0) {
        const int reason = ERR_GET_REASON(queued);
        FailureText = QueuedReason("TLS failure");
        if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            const long result = SSL_get_verify_result(Ssl);
            FailureText += std::string(": ") + X509_verify_cert_error_string(result);
            code = VerifyFailureCode(result);
        } else {
            code = ProtocolFailureCode(reason);
        }
    } else if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_SSL) {
        FailureText = "unexpected eof while reading";  // the memory BIO ran dry for good
        code = SEC_E_INCOMPLETE_MESSAGE;
    } else {
        FailureText = "TLS failure " + std::to_string(sslError);
    }
    ERR_clear_error();
    return code;
}

TlsNote TlsSession::Summary(SocketHandle socket, const NetAddress& peer) const
{
    TlsNote note;
    note.What = TlsNote::Kind::Established;
    note.Socket = socket;
    note.Peer = peer;
    note.Protocol = SSL_get_version(Ssl);
    note.Cipher = SSL_get_cipher_name(Ssl);
    const unsigned char* alpn = nullptr;
    unsigned alpnLength = 0;
    SSL_get0_alpn_selected(Ssl, &alpn, &alpnLength);
    // With no protocol agreed the length is 0, which gives an empty text.
    note.Alpn = PrintableText(alpn, alpnLength);
    const X509* certificate = SSL_get0_peer_certificate(Ssl);
    if (certificate != nullptr)
        TlsCertificate::Describe(certificate, note);
    note.VerifyResult = SSL_get_verify_result(Ssl);
    // OpenSSL reports X509_V_OK also when the peer sent no certificate, so the result alone does
    // not prove that one was verified.
    note.Verified = certificate != nullptr && note.VerifyResult == X509_V_OK;
    note.VerifyText = certificate != nullptr ? X509_verify_cert_error_string(note.VerifyResult) : "no certificate";
    ERR_clear_error();
    return note;
}
