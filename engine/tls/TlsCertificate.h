#pragma once
// Certificates for a TLS context: a chain and key loaded from PEM files, a server's
// self-signed one made in memory, and the fields of one for a TlsNote.

#include "engine/NetAddress.h"
#include "engine/TlsSettings.h"

#include <cstdint>
#include <string>

struct ssl_ctx_st;
struct x509_st;

namespace TlsCertificate {

// The chain file (the certificate first) and its key into the context, the key checked
// against the certificate. SEC_E_INTERNAL_ERROR with a reason that names the file.
uint32_t Load(ssl_ctx_st* context, const std::string& certificateFile, const std::string& keyFile,
              std::string& reason);
// A fresh EC P-256 key and a certificate for it, signed by itself with SHA-256, valid for
// 30 days from now, for localhost, 127.0.0.1, ::1 and bind unless it is an any address;
// into the context. SEC_E_INTERNAL_ERROR with OpenSSL's reason.
uint32_t MakeSelfSigned(ssl_ctx_st* context, const NetAddress& bind, std::string& reason);
// Subject, Issuer, NotBefore, NotAfter and Sha256 of the certificate.
void Describe(const x509_st* certificate, TlsNote& note);

}  // namespace TlsCertificate
