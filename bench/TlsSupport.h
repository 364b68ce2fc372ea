#pragma once
// What the TLS benchmarks share: a certificate made for the run, OpenSSL's contexts for
// both ends, and blocking connections over them, the peers and baselines of every figure.
// The benchmark links OpenSSL itself; the engine's own TLS stays behind its headers.

#include "bench/BenchSupport.h"
#include "tests/support/TestPeers.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace Bench::Tls {

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Context = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A self-signed EC P-256 certificate for localhost and 127.0.0.1, made with OpenSSL's API
// and written with its key into a folder of its own, which goes with it. The certificate
// is its own authority: a client trusts it through CaFile.
class Certificate {
public:
    Certificate()
    {
        Folder = (std::filesystem::temp_directory_path() / "engine-tls-bench.XXXXXX").string();
        if (mkdtemp(Folder.data()) == nullptr)
            Fail("mkdtemp", 0);
        Key.reset(EVP_EC_gen("P-256"));
        Cert.reset(X509_new());
        if (!Key || !Cert)
            Fail("making a key", 0);
        X509* x = Cert.get();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
        X509_set_pubkey(x, Key.get());
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX extensions;
        X509V3_set_ctx_nodb(&extensions);
        X509V3_set_ctx(&extensions, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* names =
            X509V3_EXT_conf_nid(nullptr, &extensions, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        if (names == nullptr || X509_add_ext(x, names, -1) != 1 || X509_sign(x, Key.get(), EVP_sha256()) == 0)
            Fail("signing the certificate", 0);
        X509_EXTENSION_free(names);
        CertificatePath = Folder + "/server.pem";
        KeyPath = Folder + "/server.key";
        std::FILE* file = std::fopen(CertificatePath.c_str(), "w");
        if (file == nullptr || PEM_write_X509(file, x) != 1)
            Fail("writing the certificate", 0);
        std::fclose(file);
        file = std::fopen(KeyPath.c_str(), "w");
        if (file == nullptr || PEM_write_PrivateKey(file, Key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            Fail("writing the key", 0);
        std::fclose(file);
    }
    ~Certificate()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    // A server's context with this certificate.
    Context ServerContext() const
    {
        Context context(SSL_CTX_new(TLS_server_method()));
        if (!context || SSL_CTX_use_certificate(context.get(), Cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(context.get(), Key.get()) != 1)
            Fail("the server's context", 0);
        return context;
    }

    // A client's context that trusts this certificate and checks it, as the engine's does.
    Context ClientContext() const
    {
        Context context(SSL_CTX_new(TLS_client_method()));
        if (!context || SSL_CTX_load_verify_locations(context.get(), CertificatePath.c_str(), nullptr) != 1)
            Fail("the client's context", 0);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        return context;
    }

    std::string CertificatePath;
    std::string KeyPath;

private:
    std::string Folder;
    std::unique_ptr<EVP_PKEY, PkeyFree> Key;
    std::unique_ptr<X509, X509Free> Cert;
};

// One blocking TLS connection on its own descriptor; empty when the handshake failed.
class Connection {
public:
    Connection() = default;
    // Takes the next connection of the listener and runs the server's handshake.
    static Connection Accept(const TestPeers::Fd& listener, SSL_CTX* context)
    {
        return Start(TestPeers::AcceptOne(listener), context, false);
    }
    // Connects to 127.0.0.1 and runs the client's handshake, the address checked.
    static Connection Connect(uint16_t port, SSL_CTX* context)
    {
        return Start(TestPeers::ConnectToLoopback(port), context, true);
    }
    explicit operator bool() const { return bool(Ssl); }
    SSL* Get() const { return Ssl.get(); }

    // The whole block, as SSL_write of a blocking socket gives it; false on a failure.
    bool WriteAll(const void* data, size_t length)
    {
        size_t written = 0;
        return SSL_write_ex(Ssl.get(), data, length, &written) == 1 && written == length;
    }
    // Reads and drops what comes until the peer's close_notify, its close or a failure.
    void ReadToEnd()
    {
        char buffer[16384];
        size_t got = 0;
        while (SSL_read_ex(Ssl.get(), buffer, sizeof buffer, &got) == 1) {
        }
        ERR_clear_error();  // the end, orderly or not, is no failure here
    }
    // Our close_notify; the descriptor closes with the object.
    void Shutdown() { SSL_shutdown(Ssl.get()); }
    // Waits for the peer to close its descriptor, after everything TLS had to say.
    void AwaitClose()
    {
        char ignored[4096];
        while (recv(Socket.Get(), ignored, sizeof ignored, 0) > 0) {
        }
    }

private:
    static Connection Start(TestPeers::Fd socket, SSL_CTX* context, bool client)
    {
        Connection connection;
        if (!socket)
            return connection;
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
        if (!ssl || SSL_set_fd(ssl.get(), socket.Get()) != 1)
            return connection;
        if (client && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1") != 1)
            return connection;
        if ((client ? SSL_connect(ssl.get()) : SSL_accept(ssl.get())) != 1) {
            ERR_clear_error();
            return connection;
        }
        connection.Socket = std::move(socket);
        connection.Ssl = std::move(ssl);
        return connection;
    }

    TestPeers::Fd Socket;  // declared first: the session goes before its descriptor
    std::unique_ptr<SSL, SslFree> Ssl;
};

// A client's context that takes any certificate: for a server that made its own at Listen.
inline Context UncheckedClientContext()
{
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        Fail("the client's context", 0);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    return context;
}

// The flood benchmarks' peer over TLS: connects to 127.0.0.1, writes `total` bytes of the
// pattern (whole messages) in blocking SSL_writes, sends close_notify and sets `done` once
// the server has closed the connection, that is, has read every byte. The context decides
// whether the server's certificate is checked.
inline std::thread StartFloodPeer(uint16_t port, SSL_CTX* context, const std::string& pattern, uint64_t total,
                                  std::atomic<bool>& done)
{
    done.store(false);
    return std::thread([port, context, &pattern, total, &done] {
        Connection connection = Connection::Connect(port, context);
        if (!connection)
            Fail("the flood's handshake", 0);
        uint64_t left = total;
        size_t at = 0;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, pattern.size() - at));
            if (!connection.WriteAll(pattern.data() + at, n))
                Fail("SSL_write", 0);
            left -= n;
            at = (at + n) % pattern.size();
        }
        connection.Shutdown();
        connection.ReadToEnd();  // to the server's close_notify, which comes at once
        connection.AwaitClose();
        done.store(true);
    });
}

}  // namespace Bench::Tls
