#pragma once
// What a TLS connection asks for: a client's (TcpSocket::ConnectTo and ConnectToHost with
// settings) and a server's (Listen with settings); and what TLS has done, for the caller's
// log (TcpSocket::TakeTlsNotes). Plain values; any thread.

#include "engine/EngineTypes.h"
#include "engine/NetAddress.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TlsVersion : uint8_t { Tls12, Tls13 };

struct TlsClientSettings {
    // PEM certificates of the authorities trusted; empty: the system's trust store.
    std::string CaFile;
    // The name sent as SNI and checked against the certificate. Empty: ConnectToHost's
    // name, or for ConnectTo the server's address (checked, no SNI). An address here is
    // checked as an address.
    std::string ServerName;
    // Goes on when the certificate fails verification; the failure is in the summary.
    bool AcceptAnyCertificate = false;
    // A client certificate and its key (PEM), both or neither.
    std::string CertificateFile;
    std::string KeyFile;
    TlsVersion MinimumVersion = TlsVersion::Tls12;
    // Offered in this order; each 1 to 255 bytes.
    std::vector<std::string> Alpn;
    // From the TCP connect to the handshake's end; 0 waits for ever.
    uint32_t HandshakeLimitMs = 10000;
};

struct TlsServerSettings {
    // The server's certificate (with any chain after it) and its key, PEM, both or
    // neither. Neither: a fresh self-signed one is made at Listen (EC P-256, valid for 30
    // days, for localhost, 127.0.0.1, ::1 and the bind address), kept in memory only.
    std::string CertificateFile;
    std::string KeyFile;
    // Not empty: every client must show a certificate that these authorities (PEM) signed.
    std::string ClientCaFile;
    TlsVersion MinimumVersion = TlsVersion::Tls12;
    // The protocols served, in our order of preference; a client that offers none of
    // them is refused. Empty: ALPN is not answered.
    std::vector<std::string> Alpn;
    // From the TCP accept to the handshake's end; 0 waits for ever.
    uint32_t HandshakeLimitMs = 10000;
};

struct TlsNote {
    enum class Kind : uint8_t {
        Established,  // the handshake has finished: the summary below
        Failed,       // the connection ended with Error; Reason is OpenSSL's own text
        Serving,      // Listen's own certificate: the certificate fields below
    };
    Kind What = Kind::Established;
    SocketHandle Socket = 0;
    NetAddress Peer;  // with its port; none for Serving and a set-up failure
    uint32_t Error = 0;
    std::string Reason;

    std::string Protocol;  // "TLSv1.3"
    std::string Cipher;
    std::string Alpn;  // the protocol chosen; empty for none
    // The peer's certificate (Serving: our own). Empty for a client that showed none.
    std::string Subject;  // as RFC 2253 writes names
    std::string Issuer;
    std::string NotBefore;  // "Jan  4 14:54:25 2027 GMT"
    std::string NotAfter;
    std::string Sha256;  // the certificate's fingerprint, "AB:CD:..."
    bool SelfSigned = false;  // Serving: made at Listen
    bool Verified = false;
    long VerifyResult = 0;  // OpenSSL's X509_V_* code, 0 when verified
    std::string VerifyText;  // "ok", "self-signed certificate", "no certificate", ...
};
