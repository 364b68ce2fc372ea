/*
 * Fills an OpenSSL context with a certificate and its key, read from PEM files or made in memory,
 * and turns a certificate into text for a note. Both ways of filling the context start by emptying
 * the thread's OpenSSL error queue, and a failing step ends in one helper that builds the reason
 * from that queue and empties it again. The OpenSSL objects made here sit in smart pointers, so an
 * early return frees them.
 */
#include "engine/tls/TlsCertificate.h"

#include "engine/ErrorTable.h"
#include "engine/tls/TlsContext.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace {

template <typename T, void (*Free)(T*)>
struct Freeing {
    void operator()(T* object) const { Free(object); }
};
using BioPointer = std::unique_ptr<BIO, Freeing<BIO, BIO_free_all>>;
using KeyPointer = std::unique_ptr<EVP_PKEY, Freeing<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Freeing<X509, X509_free>>;
using NumberPointer = std::unique_ptr<BIGNUM, Freeing<BIGNUM, BN_free>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, Freeing<X509_EXTENSION, X509_EXTENSION_free>>;

// What a memory BIO holds, as text.
std::string BioText(BIO* bio)
{
    char* data = nullptr;
    // data points into the BIO's own storage, so the text is copied out before the caller's BIO is
    // freed.
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

std::string NameText(const X509_NAME* name)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    // RFC 2253's form escapes control characters and bytes above 127: nothing of the
    // peer's reaches a log in a form that could act on a terminal.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return {};
    return BioText(bio.get());
}

std::string TimeText(const ASN1_TIME* time)
{
    BioPointer bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), time) != 1)
        return {};
    return BioText(bio.get());
}

uint32_t Failed(std::string& reason, const std::string& what)
{
    // The reason is read before the queue is cleared; the other way round it would be just the
    // fallback text.
    reason = what + TlsText::QueuedReason("cannot be used");
    ERR_clear_error();
    return SEC_E_INTERNAL_ERROR;
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is still freed here.
bool AddExtension(X509* certificate, int nid, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

}  // namespace

uint32_t TlsCertificate::Load(SSL_CTX* context, const std::string& certificateFile, const std::string& keyFile,
                              std::string& reason)
{
    ERR_clear_error();
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1)
        return Failed(reason, "certificate file " + certificateFile + ": ");
    // The key comes second because it is checked against the certificate already in the context. A
    // key that does not match is reported under the key file's name.
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1)
        return Failed(reason, "key file " + keyFile + ": ");
    return 0;
}

uint32_t TlsCertificate::MakeSelfSigned(SSL_CTX* context, const NetAddress& bind, std::string& reason)
{
    constexpr long Days = 30;
    ERR_clear_error();
    KeyPointer key(EVP_EC_gen("P-256"));
    CertificatePointer certificate(X509_new());
    NumberPointer serial(BN_new());
    // The chain stops at the first step that fails, so no later step sees a null object. 127
    // random bits make a positive serial of at most 16 bytes, and 30 * 24 * 3600 = 2,592,000
    // seconds fits even a 32-bit long.
    bool ok = key && certificate && serial && X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
              BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(certificate.get()), Days * 24 * 3600) != nullptr &&
              X509_set_pubkey(certificate.get(), key.get()) == 1;
    X509_NAME* name = ok ? X509_get_subject_name(certificate.get()) : nullptr;
    // name points into the certificate, so the entry changes the subject in place. The issuer is
    // copied from it afterwards and so equals it.
    ok = ok && name != nullptr &&
         X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                    -1, 0) == 1 &&
         X509_set_issuer_name(certificate.get(), name) == 1;
    std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    if (!bind.IsAny() && (bind.IsV4() || bind.IsV6())) {
        // The comparison and the IP entry both want the address alone, so scope and port are
        // cleared in a copy. The two loopback addresses are in the list already and are not added
        // twice.
        NetAddress bare = bind;
        bare.Scope = 0;
        bare.Port = 0;
        const std::string text = FormatAddress(bare);
        if (text != "127.0.0.1" && text != "::1")
            names += ",IP:" + text;
    }
    // Signing follows the extensions because the signature covers them; a later change would void
    // it. The context takes its own references, so the smart pointers can free theirs on return.
    ok = ok && AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(certificate.get(), NID_subject_alt_name, names) &&
         X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0 &&
         SSL_CTX_use_certificate(context, certificate.get()) == 1 && SSL_CTX_use_PrivateKey(context, key.get()) == 1;
    if (!ok)
        return Failed(reason, "self-signed certificate: ");
    return 0;
}

void TlsCertificate::Describe(const X509* certificate, TlsNote& note)
{
    note.Subject = NameText(X509_get_subject_name(certificate));
    note.Issuer = NameText(X509_get_issuer_name(certificate));
    note.NotBefore = TimeText(X509_get0_notBefore(certificate));
    note.NotAfter = TimeText(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    note.Sha256.clear();
    if (X509_digest(certificate, EVP_sha256(), digest, &digestLength) == 1)
        for (unsigned i = 0; i < digestLength; ++i) {
            // Holds a colon, two digits and the terminator. Bytes 0x0A and 0xFF give 0A:FF, and a
            // whole SHA-256 gives 32 * 2 + 31 = 95 characters.
            char hex[4];
            std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
            note.Sha256 += hex;
        }
}
