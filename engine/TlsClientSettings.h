#pragma once
// What a TLS client connection asks for (TcpSocket::ConnectTo and ConnectToHost with
// settings), and what its handshake has done, for the caller's log (TcpSocket::TakeTlsNotes).
// Plain values; any thread.

#include "engine/EngineTypes.h"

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
    TlsVersion MinimumVersion = TlsVersion::Tls12;
    // Offered in this order; each 1 to 255 bytes.
    std::vector<std::string> Alpn;
    // From the TCP connect to the handshake's end; 0 waits for ever.
    uint32_t HandshakeLimitMs = 10000;
};

struct TlsNote {
    enum class Kind : uint8_t {
        Established,  // the handshake has finished: the summary below
        Failed,       // the connection ended with Error; Reason is OpenSSL's own text
    };
    Kind What = Kind::Established;
    SocketHandle Socket = 0;
    uint32_t Error = 0;
    std::string Reason;

    std::string Protocol;  // "TLSv1.3"
    std::string Cipher;
    std::string Alpn;  // the protocol the server chose; empty for none
    std::string Subject;  // of the peer's certificate, as RFC 2253 writes names
    std::string Issuer;
    std::string NotBefore;  // "Jan  4 14:54:25 2027 GMT"
    std::string NotAfter;
    std::string Sha256;  // the certificate's fingerprint, "AB:CD:..."
    bool Verified = false;
    long VerifyResult = 0;  // OpenSSL's X509_V_* code, 0 when verified
    std::string VerifyText;  // "ok", "self-signed certificate", ...
};
