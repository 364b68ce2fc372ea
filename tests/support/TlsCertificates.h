#pragma once
// Certificates for TLS tests, made once per suite with the openssl tool in a temporary
// folder: a CA of the suite's own ("ca"), a server certificate it signed for localhost and
// 127.0.0.1 ("server"), one it signed for another name ("other"), a self-signed one for
// localhost ("self"), an expired one it signed ("expired"), a client certificate it signed
// ("client", CN=good client), and one that another CA ("otherca") signed ("stranger"); each
// NAME.pem with its key NAME.key, and "notpem.pem", which is no certificate. Beside them
// openssl s_server with one of them, python3 peers, and the tool runs the tests need.

#include "tests/support/ChildProcess.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <vector>

namespace TlsCertificates {

// A tool run to its end; its exit status, -1 when it cannot start or does not end.
inline int RunTool(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    ChildProcess tool;
    ChildProcessOptions options;
    options.ErrorsToOutput = true;
    if (!tool.Start(program, arguments, options))
        return -1;
    std::string text;
    const bool ended = TestPeers::WaitUntil(
        [&] {
            text += tool.ReadOutput();
            return tool.Finished();
        },
        std::chrono::seconds(60));
    text += tool.ReadOutput();
    if (output != nullptr)
        *output = text;
    return ended ? tool.ExitCode() : -1;
}

class Folder {
public:
    // Makes the certificates; Made() tells whether every one of them was.
    Folder()
    {
        char pattern[] = "/tmp/tls-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        Directory = pattern;
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        bool made = true;
        const auto req = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), "req");
            arguments.insert(arguments.end(), ec.begin(), ec.end());
            made = made && RunTool("openssl", arguments, &Log) == 0;
        };
        const std::string localhost = "subjectAltName=DNS:localhost,IP:127.0.0.1";
        req({"-x509", "-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "30", "-subj", "/CN=Test CA"});
        req({"-x509", "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"), "-keyout", Path("server.key"), "-out",
             Path("server.pem"), "-days", "30", "-subj", "/CN=localhost", "-addext", localhost});
        req({"-x509", "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"), "-keyout", Path("other.key"), "-out",
             Path("other.pem"), "-days", "30", "-subj", "/CN=other.example", "-addext",
             "subjectAltName=DNS:other.example"});
        req({"-x509", "-keyout", Path("self.key"), "-out", Path("self.pem"), "-days", "30", "-subj", "/CN=localhost",
             "-addext", localhost});
        req({"-x509", "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"), "-keyout", Path("client.key"), "-out",
             Path("client.pem"), "-days", "30", "-subj", "/CN=good client", "-addext", localhost});
        req({"-x509", "-keyout", Path("otherca.key"), "-out", Path("otherca.pem"), "-days", "30", "-subj",
             "/CN=otherca"});
        req({"-x509", "-CA", Path("otherca.pem"), "-CAkey", Path("otherca.key"), "-keyout", Path("stranger.key"),
             "-out", Path("stranger.pem"), "-days", "30", "-subj", "/CN=stranger", "-addext", localhost});
        if (std::FILE* notPem = std::fopen(Path("notpem.pem").c_str(), "w")) {
            std::fputs("this is no certificate\n", notPem);
            std::fclose(notPem);
        }
        // An expired one needs dates in the past, which only openssl ca takes.
        req({"-new", "-keyout", Path("expired.key"), "-out", Path("expired.csr"), "-subj", "/CN=localhost", "-addext",
             localhost});
        std::FILE* config = std::fopen(Path("ca.cnf").c_str(), "w");
        if (config == nullptr)
            return;
        std::fprintf(config, "[ca]\ndefault_ca = test\n[test]\ndatabase = %s\nnew_certs_dir = %s\nserial = %s\n"
                             "default_md = sha256\npolicy = any\ncopy_extensions = copy\n[any]\ncommonName = supplied\n",
                     Path("index.txt").c_str(), Directory.c_str(), Path("serial").c_str());
        std::fclose(config);
        if (std::FILE* index = std::fopen(Path("index.txt").c_str(), "w"))
            std::fclose(index);
        if (std::FILE* serial = std::fopen(Path("serial").c_str(), "w")) {
            std::fputs("01\n", serial);
            std::fclose(serial);
        }
        made = made && RunTool("openssl",
                               {"ca", "-batch", "-config", Path("ca.cnf"), "-cert", Path("ca.pem"), "-keyfile",
                                Path("ca.key"), "-in", Path("expired.csr"), "-out", Path("expired.pem"), "-startdate",
                                "20200101000000Z", "-enddate", "20200102000000Z", "-notext"},
                               &Log) == 0;
        Complete = made;
    }
    ~Folder()
    {
        std::error_code ignored;
        if (!Directory.empty())
            std::filesystem::remove_all(Directory, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool Made() const { return Complete; }
    // What the tool said while making them, for a failure's message.
    const std::string& ToolOutput() const { return Log; }
    std::string Path(const std::string& name) const { return Directory + "/" + name; }

    // The SHA-256 fingerprint of NAME.pem as openssl writes it ("AB:CD:...").
    std::string Fingerprint(const std::string& certificate) const { return FingerprintOf(Path(certificate)); }
    // The same of a PEM file anywhere.
    static std::string FingerprintOf(const std::string& file)
    {
        std::string output;
        RunTool("openssl", {"x509", "-in", file, "-noout", "-fingerprint", "-sha256"}, &output);
        const size_t equals = output.find('=');
        return equals == std::string::npos ? "" : output.substr(equals + 1, output.find('\n') - equals - 1);
    }
    // The folder itself, for files a suite adds.
    const std::string& Root() const { return Directory; }

private:
    std::string Directory;
    std::string Log;
    bool Complete = false;
};

// openssl s_server with a certificate and its key ("server" for server.pem and
// server.key) on a free port, for one connection; what it receives is on its output, and
// what is written to it goes to the client.
struct SServer {
    ChildProcess Process;
    uint16_t Port = TestPeers::FreePort();
    std::string Output;

    bool Start(const Folder& folder, const std::string& name, const std::vector<std::string>& options = {})
    {
        std::vector<std::string> arguments = {"s_server", "-accept", "127.0.0.1:" + std::to_string(Port), "-cert",
                                              folder.Path(name + ".pem"), "-key", folder.Path(name + ".key"), "-quiet",
                                              "-naccept", "1"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Process.Start("openssl", arguments) && TestPeers::WaitUntil([this] { return TestPeers::ListensOn(Port); });
    }
    const std::string& Received()
    {
        Output += Process.ReadOutput();
        return Output;
    }
};

// Serves one TLS connection, then ends it as `mode` says: "notify" sends close_notify
// after "bye\n", "cut" ends the process after "bye\n" without one; "hello" sends plain
// "hello\n" instead of a ServerHello; "read" reads to the client's end and prints
// "orderly" for a close_notify (a cut raises). Prints its port first.
inline constexpr const char* PythonServer = R"(
import os, socket, ssl, sys
mode, cert, key = sys.argv[1:4]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
if mode == "hello":
    conn.sendall(b"hello\n")
    while conn.recv(4096):
        pass
    sys.exit(0)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
tls = context.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
if mode == "read":
    while tls.recv(4096):
        pass
    print("orderly", flush=True)
    sys.exit(0)
tls.sendall(b"bye\n")
if mode == "cut":
    os._exit(0)
tls.unwrap()
conn.close()
)";

// A python3 server (PythonServer) in a mode, with server.pem; its port once it listens,
// 0 when it does not start.
inline uint16_t StartPythonServer(ChildProcess& server, const Folder& folder, const std::string& mode)
{
    if (!server.Start("python3", {"-c", PythonServer, mode, folder.Path("server.pem"), folder.Path("server.key")}))
        return 0;
    std::string line;
    TestPeers::WaitUntil([&] {
        line += server.ReadOutput();
        return line.find('\n') != std::string::npos;
    });
    return uint16_t(std::atoi(line.c_str()));
}

// A TLS client of 127.0.0.1:PORT that trusts any certificate: prints the server
// certificate's SHA-256 fingerprint as "AB:CD:..." and, for "talk", sends its bytes (given
// in hex), prints what comes back as hex once WANT bytes have, and ends with close_notify
// ("orderly") or without (a reset). Optional certificate and key for the client.
inline constexpr const char* PythonClient = R"(
import hashlib, socket, ssl, sys
port, send, want, end = int(sys.argv[1]), bytes.fromhex(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
if len(sys.argv) > 6:
    context.load_cert_chain(sys.argv[5], sys.argv[6])
tls = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
digest = hashlib.sha256(tls.getpeercert(binary_form=True)).hexdigest().upper()
print(":".join(digest[i:i + 2] for i in range(0, len(digest), 2)), flush=True)
tls.sendall(send)
got = b""
while len(got) < want:
    chunk = tls.recv(65536)
    if not chunk:
        break
    got += chunk
print(got.hex(), flush=True)
if end == "orderly":
    tls.unwrap()
    print("orderly", flush=True)
else:
    sys.stdin.read()
)";

inline std::string Hex(const std::string& bytes)
{
    static const char Digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += Digits[c >> 4];
        hex += Digits[c & 15];
    }
    return hex;
}

// PythonClient of port: sends `send`, waits for `want` bytes, ends as `end` says
// ("orderly", or anything else for a cut once its input closes); credentials: a
// certificate and its key to show.
inline bool StartPythonClient(ChildProcess& client, uint16_t port, const std::string& send, size_t want,
                              const std::string& end, const std::vector<std::string>& credentials = {})
{
    std::vector<std::string> arguments = {"-c", PythonClient, std::to_string(port), Hex(send), std::to_string(want),
                                          end};
    arguments.insert(arguments.end(), credentials.begin(), credentials.end());
    return client.Start("python3", arguments);
}

// A test suite's base with the certificates made once for the whole suite.
template <typename Base>
class WithCertificates : public Base {
protected:
    static void SetUpTestSuite()
    {
        Certificates = new Folder;
        ASSERT_TRUE(Certificates->Made()) << Certificates->ToolOutput();
    }
    static void TearDownTestSuite()
    {
        delete Certificates;
        Certificates = nullptr;
    }
    static std::string Path(const std::string& name) { return Certificates->Path(name); }

    static inline Folder* Certificates = nullptr;
};

}  // namespace TlsCertificates
