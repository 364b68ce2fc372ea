// The engine as a TLS server against real clients on 127.0.0.1: openssl s_client, python3's
// ssl module, the engine's own client and raw sockets that send what no client should.
// The certificates are the suite's own (a CA, a server certificate for localhost and
// 127.0.0.1, an expired one, client certificates from that CA and from another one).
#include "engine/TcpSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace TestPeers;

namespace {

int RunTool(const std::string& program, const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    ChildProcess tool;
    ChildProcessOptions options;
    options.ErrorsToOutput = true;
    if (!tool.Start(program, arguments, options))
        return -1;
    std::string text;
    const bool ended = WaitUntil(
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

// A TLS client: python3 PythonClient PORT key=value... Keys: version (1.2, 1.3), end
// (notify: close_notify after the exchange; cut: the process ends without one), alpn
// (names offered, comma-separated), cert and key (a client certificate), ca (verify the
// server's certificate against it, for 127.0.0.1). It prints "version V", "sha256 FP"
// (the server certificate's fingerprint), "alpn P", sends "from python\n", prints
// "got LINE" for the first line back, and "done" at its end; "error TEXT" when TLS fails.
constexpr const char* PythonClient = R"(
import hashlib, os, socket, ssl, sys
port = int(sys.argv[1])
options = dict(a.split("=", 1) for a in sys.argv[2:])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
if "ca" in options:
    context.load_verify_locations(options["ca"])
else:
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
version = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}[options.get("version", "1.3")]
context.minimum_version = context.maximum_version = version
if "alpn" in options:
    context.set_alpn_protocols(options["alpn"].split(","))
if "cert" in options:
    context.load_cert_chain(options["cert"], options["key"])
raw = socket.create_connection(("127.0.0.1", port))
try:
    tls = context.wrap_socket(raw, server_hostname="127.0.0.1" if "ca" in options else None,
                              suppress_ragged_eofs=False)
    print("version", tls.version(), flush=True)
    der = tls.getpeercert(binary_form=True)
    print("sha256", ":".join("%02X" % b for b in hashlib.sha256(der).digest()), flush=True)
    print("alpn", tls.selected_alpn_protocol(), flush=True)
    tls.sendall(b"from python\n")
    line = b""
    while not line.endswith(b"\n"):
        chunk = tls.recv(4096)
        if not chunk:
            break
        line += chunk
    print("got", line.decode().strip(), flush=True)
    if options.get("end", "notify") == "cut":
        print("done", flush=True)
        os._exit(0)
    tls.unwrap()
    print("done", flush=True)
except (ssl.SSLError, OSError) as failure:
    print("error", failure, flush=True)
    sys.exit(1)
)";

// Writes a ClientHello, as python's ssl makes it, into a file.
constexpr const char* PythonHello = R"(
import ssl, sys
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing)
try:
    tls.do_handshake()
except ssl.SSLWantReadError:
    pass
open(sys.argv[1], "wb").write(outgoing.read())
)";

class TlsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/tls-server-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        const auto req = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), "req");
            arguments.insert(arguments.end(), ec.begin(), ec.end());
            std::string output;
            EXPECT_EQ(RunTool("openssl", arguments, &output), 0) << output;
        };
        const std::string localhost = "subjectAltName=DNS:localhost,IP:127.0.0.1";
        for (const char* ca : {"ca", "otherca"})
            req({"-x509", "-keyout", Path(std::string(ca) + ".key"), "-out", Path(std::string(ca) + ".pem"), "-days",
                 "30", "-subj", std::string("/CN=") + ca});
        const auto issue = [&](const std::string& name, const std::string& ca, const std::string& subject) {
            req({"-x509", "-CA", Path(ca + ".pem"), "-CAkey", Path(ca + ".key"), "-keyout", Path(name + ".key"),
                 "-out", Path(name + ".pem"), "-days", "30", "-subj", subject, "-addext", localhost});
        };
        issue("server", "ca", "/CN=localhost");
        issue("client", "ca", "/CN=good client");
        issue("stranger", "otherca", "/CN=stranger");
        // An expired one needs dates in the past, which only openssl ca takes.
        req({"-new", "-keyout", Path("expired.key"), "-out", Path("expired.csr"), "-subj", "/CN=localhost", "-addext",
             localhost});
        std::ofstream(Path("ca.cnf")) << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << Path("index.txt")
                                      << "\nnew_certs_dir = " << Folder << "\nserial = " << Path("serial")
                                      << "\ndefault_md = sha256\npolicy = any\ncopy_extensions = copy\n"
                                         "[any]\ncommonName = supplied\n";
        std::ofstream(Path("index.txt")).flush();
        std::ofstream(Path("serial")) << "01\n";
        std::string output;
        EXPECT_EQ(RunTool("openssl", {"ca", "-batch", "-config", Path("ca.cnf"), "-cert", Path("ca.pem"), "-keyfile",
                                      Path("ca.key"), "-in", Path("expired.csr"), "-out", Path("expired.pem"),
                                      "-startdate", "20200101000000Z", "-enddate", "20200102000000Z", "-notext"},
                          &output),
                  0)
            << output;
        std::ofstream(Path("notpem.pem")) << "this is no certificate\n";
        EXPECT_EQ(RunTool("python3", {"-c", PythonHello, Path("hello.bin")}, &output), 0) << output;
        std::ifstream hello(Path("hello.bin"), std::ios::binary);
        ClientHello.assign(std::istreambuf_iterator<char>(hello), {});
        EXPECT_GT(ClientHello.size(), 100u);
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    static std::string Path(const std::string& name) { return Folder + "/" + name; }

    static std::string Fingerprint(const std::string& certificateFile)
    {
        std::string output;
        RunTool("openssl", {"x509", "-in", certificateFile, "-noout", "-fingerprint", "-sha256"}, &output);
        const size_t equals = output.find('=');
        return equals == std::string::npos ? "" : output.substr(equals + 1, output.find('\n') - equals - 1);
    }

    uint32_t StartServer(const TlsServerSettings& settings, int32_t idleSeconds = 0)
    {
        uint32_t error = WSAEADDRINUSE;
        for (int attempt = 0; attempt < 20 && error == WSAEADDRINUSE; ++attempt) {
            Port = FreePort();
            error = Server.Listen(NetAddress::V4(Loopback()), Port, 20, idleSeconds, AddressFamilies::Both, settings);
        }
        TakeNotes();
        return error;
    }

    void TakeNotes()
    {
        std::vector<TlsNote> taken;
        Server.TakeTlsNotes(taken);
        Notes.insert(Notes.end(), taken.begin(), taken.end());
    }

    // One ProcessEvents call of the server: its report kept, its plaintext taken.
    void Serve()
    {
        Report r = Process(Server);
        TakeNotes();
        if (r.Events == 0 && (r.Result == 0 || r.Result == ERROR_TIMEOUT))
            return;
        if (r.Events & FD_ACCEPT)
            Received[r.Socket].clear();  // a handle the system gives again is a new client
        if ((r.Events & FD_READ) && r.RecvMemory != nullptr) {
            Received[r.Socket].append(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
            r.RecvMemory->RemoveFront(r.RecvMemory->Length());
        }
        if (r.Events & FD_ACCEPT)
            Accepted.push_back(r.Socket);
        Reports.push_back(r);
    }

    bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return WaitUntil(
            [&] {
                Serve();
                return done();
            },
            limit);
    }

    std::vector<TlsNote> NotesOf(TlsNote::Kind kind) const
    {
        std::vector<TlsNote> found;
        for (const TlsNote& note : Notes)
            if (note.What == kind)
                found.push_back(note);
        return found;
    }

    // The server's report with FD_CLOSE for socket, or none.
    const Report* CloseOf(SocketHandle socket) const
    {
        for (const Report& r : Reports)
            if (r.Socket == socket && (r.Events & FD_CLOSE))
                return &r;
        return nullptr;
    }

    // A python3 client (PythonClient) with its options; its output so far.
    struct PythonPeer {
        ChildProcess Process;
        std::string Output;
        bool Start(uint16_t port, const std::vector<std::string>& options)
        {
            std::vector<std::string> arguments = {"-c", PythonClient, std::to_string(port)};
            arguments.insert(arguments.end(), options.begin(), options.end());
            return Process.Start("python3", arguments);
        }
        const std::string& Read()
        {
            Output += Process.ReadOutput();
            return Output;
        }
        bool Has(const std::string& text) { return Read().find(text) != std::string::npos; }
        std::string Line(const std::string& key)
        {
            const std::string& text = Read();
            const size_t at = text.find(key + " ");
            return at == std::string::npos ? "" : text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
        }
    };

    // openssl s_client to the server with options; its standard input stays open.
    struct SClient {
        ChildProcess Process;
        std::string Output;
        bool Start(uint16_t port, const std::vector<std::string>& options)
        {
            std::vector<std::string> arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
            arguments.insert(arguments.end(), options.begin(), options.end());
            ChildProcessOptions childOptions;
            childOptions.ErrorsToOutput = true;
            return Process.Start("openssl", arguments, childOptions);
        }
        const std::string& Read()
        {
            Output += Process.ReadOutput();
            return Output;
        }
        bool Has(const std::string& text) { return Read().find(text) != std::string::npos; }
    };

    // The engine's own client, processed beside the server in this thread.
    struct EngineClient {
        TcpSocket Engine;
        SocketHandle Socket = 0;
        std::string Received;
        std::vector<Report> Reports;
        std::vector<TlsNote> Notes;
        uint32_t Start(uint16_t port, const TlsClientSettings& settings)
        {
            const uint32_t error = Engine.ConnectTo(NetAddress::V4(Loopback()), port, 20, 0, settings);
            Take();
            return error;
        }
        void Take()
        {
            std::vector<TlsNote> taken;
            Engine.TakeTlsNotes(taken);
            Notes.insert(Notes.end(), taken.begin(), taken.end());
        }
        void Step()
        {
            if (Engine.GetSocketCount() == 0)
                return;
            Report r = Process(Engine);
            Take();
            if ((r.Events & FD_READ) && r.RecvMemory != nullptr) {
                Received.append(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
                r.RecvMemory->RemoveFront(r.RecvMemory->Length());
            }
            if (r.Events & FD_CONNECT)
                Socket = r.Socket;
            if (r.Events != 0 || (r.Result != 0 && r.Result != ERROR_TIMEOUT))
                Reports.push_back(r);
        }
        const Report* Connect() const
        {
            for (const Report& r : Reports)
                if (r.Events & FD_CONNECT)
                    return &r;
            return nullptr;
        }
    };

    // Serves the server and steps the client until done holds.
    bool RunBoth(EngineClient& client, const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        return WaitUntil(
            [&] {
                Serve();
                client.Step();
                return done();
            },
            limit);
    }

    static TlsClientSettings AnyCertificate()
    {
        TlsClientSettings settings;
        settings.AcceptAnyCertificate = true;
        return settings;
    }

    static TlsServerSettings WithFiles(const std::string& name)
    {
        TlsServerSettings settings;
        settings.CertificateFile = Path(name + ".pem");
        settings.KeyFile = Path(name + ".key");
        return settings;
    }

    static inline std::string Folder;
    static inline std::string ClientHello;
    TcpSocket Server;
    uint16_t Port = 0;
    std::vector<TlsNote> Notes;
    std::vector<Report> Reports;
    std::vector<SocketHandle> Accepted;
    std::map<SocketHandle, std::string> Received;
};

TEST_F(TlsServerTest, TheSelfSignedServerHandshakesCarriesDataAndTellsCloseNotifyFromACut)
{
    ASSERT_EQ(StartServer({}), 0u);
    const std::vector<TlsNote> serving = NotesOf(TlsNote::Kind::Serving);
    ASSERT_EQ(serving.size(), 1u);
    EXPECT_TRUE(serving[0].SelfSigned);
    EXPECT_EQ(serving[0].Subject, "CN=localhost");
    EXPECT_EQ(serving[0].Issuer, "CN=localhost");
    EXPECT_TRUE(serving[0].NotAfter.ends_with(" GMT")) << serving[0].NotAfter;
    EXPECT_EQ(serving[0].Sha256.size(), 32u * 3 - 1);

    struct Case {
        const char* Version;
        const char* Protocol;
        const char* End;
        uint32_t CloseResult;
    };
    const Case cases[] = {
        {"1.2", "TLSv1.2", "notify", 0},
        {"1.3", "TLSv1.3", "notify", 0},
        {"1.2", "TLSv1.2", "cut", SEC_E_INCOMPLETE_MESSAGE},
        {"1.3", "TLSv1.3", "cut", SEC_E_INCOMPLETE_MESSAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Protocol) + " " + c.End);
        Notes.clear();
        Accepted.clear();
        PythonPeer python;
        ASSERT_TRUE(python.Start(Port, {std::string("version=") + c.Version, std::string("end=") + c.End}));
        ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty() && Received[Accepted[0]] == "from python\n"; }))
            << python.Read();
        const SocketHandle socket = Accepted[0];
        const std::vector<TlsNote> established = NotesOf(TlsNote::Kind::Established);
        ASSERT_EQ(established.size(), 1u);
        EXPECT_EQ(established[0].Socket, socket);
        EXPECT_EQ(established[0].Peer.V4Value(), Loopback());
        EXPECT_NE(established[0].Peer.Port, 0);
        EXPECT_EQ(established[0].Protocol, c.Protocol);
        EXPECT_FALSE(established[0].Cipher.empty());
        EXPECT_EQ(established[0].VerifyText, "no certificate");
        EXPECT_FALSE(established[0].Verified);
        EXPECT_TRUE(established[0].Subject.empty());
        EXPECT_EQ(python.Line("version"), c.Protocol);
        EXPECT_EQ(python.Line("sha256"), serving[0].Sha256) << "the certificate the client saw is the one served";

        std::vector<ListedSocket> listed;
        ASSERT_EQ(Server.ListConnections(listed), 0u);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].Socket, socket);

        const std::string reply = "from the engine\n";
        const uint32_t sent = Server.SendTo(socket, reply.data(), uint32_t(reply.size()));
        EXPECT_TRUE(sent == 0 || sent == WSAEWOULDBLOCK) << sent;
        ASSERT_TRUE(ServeUntil([&] { return CloseOf(socket) != nullptr && python.Has("done\n"); })) << python.Read();
        EXPECT_TRUE(python.Has("got from the engine\ndone\n")) << python.Read();
        EXPECT_EQ(CloseOf(socket)->Result, c.CloseResult);
        if (c.CloseResult != 0) {
            const std::vector<TlsNote> failed = NotesOf(TlsNote::Kind::Failed);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].Socket, socket);
            EXPECT_EQ(failed[0].Reason, "unexpected eof while reading");
            EXPECT_EQ(failed[0].Peer.Port, established[0].Peer.Port);
        } else {
            EXPECT_TRUE(NotesOf(TlsNote::Kind::Failed).empty());
            EXPECT_TRUE(python.Process.WaitForFinished(std::chrono::seconds(30)));
            EXPECT_EQ(python.Process.ExitCode(), 0) << "our close_notify went back";
        }
        Reports.clear();
        Serve();  // the closed entry goes
    }
}

TEST_F(TlsServerTest, SClientInEitherVersionSeesTheCertificateServedAndExchangesData)
{
    ASSERT_EQ(StartServer({}), 0u);
    const std::string served = NotesOf(TlsNote::Kind::Serving).at(0).Sha256;
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        Accepted.clear();
        Reports.clear();
        SClient client;
        ASSERT_TRUE(client.Start(Port, {version, "-showcerts"}));
        ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty(); })) << client.Read();
        const SocketHandle socket = Accepted[0];
        ASSERT_TRUE(WaitUntil([&] { return client.Has("-----END CERTIFICATE-----"); })) << client.Read();
        const std::string& output = client.Read();
        const size_t begin = output.find("-----BEGIN CERTIFICATE-----");
        const size_t end = output.find("-----END CERTIFICATE-----") + 26;
        std::ofstream(Path("seen.pem")) << output.substr(begin, end - begin);
        EXPECT_EQ(Fingerprint(Path("seen.pem")), served);

        ASSERT_TRUE(client.Process.Write("from s_client\n"));
        ASSERT_TRUE(ServeUntil([&] { return Received[socket] == "from s_client\n"; })) << Received[socket];
        ASSERT_EQ(Server.SendTo(socket, "to s_client\n", 12), 0u);
        ASSERT_TRUE(ServeUntil([&] { return client.Has("to s_client\n"); })) << client.Read();
        client.Process.CloseInput();  // s_client sends close_notify and ends
        ASSERT_TRUE(ServeUntil([&] { return CloseOf(socket) != nullptr; }));
        EXPECT_EQ(CloseOf(socket)->Result, 0u);
        Serve();
    }
}

TEST_F(TlsServerTest, TheEnginesOwnClientSeesTheServedCertificateAndCloseSendsCloseNotify)
{
    ASSERT_EQ(StartServer({}), 0u);
    const TlsNote serving = NotesOf(TlsNote::Kind::Serving).at(0);
    EngineClient client;
    ASSERT_EQ(client.Start(Port, AnyCertificate()), 0u);
    ASSERT_TRUE(RunBoth(client, [&] { return client.Connect() != nullptr && !Accepted.empty(); }));
    ASSERT_EQ(client.Connect()->Result, 0u);
    ASSERT_EQ(client.Notes.size(), 1u);
    EXPECT_EQ(client.Notes[0].Sha256, serving.Sha256);
    EXPECT_EQ(client.Notes[0].VerifyText, "self-signed certificate");
    EXPECT_EQ(client.Notes[0].Peer.V4Value(), Loopback());
    EXPECT_EQ(client.Notes[0].Peer.Port, Port);

    ASSERT_EQ(client.Engine.SendTo(client.Socket, "ping\n", 5), 0u);
    ASSERT_EQ(Server.SendTo(Accepted[0], "pong\n", 5), 0u);
    ASSERT_TRUE(RunBoth(client, [&] { return Received[Accepted[0]] == "ping\n" && client.Received == "pong\n"; }));
    EXPECT_EQ(Server.Close(), 0u);
    ASSERT_TRUE(RunBoth(client, [&] {
        for (const Report& r : client.Reports)
            if (r.Events & FD_CLOSE)
                return true;
        return false;
    }));
    EXPECT_EQ(client.Reports.back().Result, 0u) << "the server's close_notify came";
}

TEST_F(TlsServerTest, GivenFilesAreServedAndVerify)
{
    ASSERT_EQ(StartServer(WithFiles("server")), 0u);
    const std::vector<TlsNote> serving = NotesOf(TlsNote::Kind::Serving);
    ASSERT_EQ(serving.size(), 1u);
    EXPECT_FALSE(serving[0].SelfSigned);
    EXPECT_EQ(serving[0].Subject, "CN=localhost");
    EXPECT_EQ(serving[0].Issuer, "CN=ca");
    EXPECT_EQ(serving[0].Sha256, Fingerprint(Path("server.pem")));
    PythonPeer python;
    ASSERT_TRUE(python.Start(Port, {"ca=" + Path("ca.pem")}));
    ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty() && Received[Accepted[0]] == "from python\n"; }))
        << python.Read();
    EXPECT_EQ(python.Line("sha256"), serving[0].Sha256);
}

TEST_F(TlsServerTest, ClientCertificatesAreRequiredAndChecked)
{
    TlsServerSettings settings;
    settings.ClientCaFile = Path("ca.pem");
    ASSERT_EQ(StartServer(settings), 0u);
    struct Case {
        const char* Name;  // the client certificate; empty for none
        const char* Version;
        uint32_t Error;  // 0: accepted
        const char* Reason;
    };
    const Case cases[] = {
        {"client", "1.3", 0, ""},
        {"client", "1.2", 0, ""},
        {"", "1.3", SEC_E_CERT_UNKNOWN, "peer did not return a certificate"},
        {"", "1.2", SEC_E_CERT_UNKNOWN, "peer did not return a certificate"},
        {"stranger", "1.3", SEC_E_UNTRUSTED_ROOT, "certificate verify failed: unable to get local issuer certificate"},
        {"stranger", "1.2", SEC_E_UNTRUSTED_ROOT, "certificate verify failed: unable to get local issuer certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Version);
        Notes.clear();
        Accepted.clear();
        Reports.clear();
        std::vector<std::string> options = {std::string("version=") + c.Version};
        if (*c.Name != '\0') {
            options.push_back("cert=" + Path(std::string(c.Name) + ".pem"));
            options.push_back("key=" + Path(std::string(c.Name) + ".key"));
        }
        PythonPeer python;
        ASSERT_TRUE(python.Start(Port, options));
        if (c.Error == 0) {
            ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty() && Received[Accepted[0]] == "from python\n"; }))
                << python.Read();
            const std::vector<TlsNote> established = NotesOf(TlsNote::Kind::Established);
            ASSERT_EQ(established.size(), 1u);
            EXPECT_EQ(established[0].Subject, "CN=good client");
            EXPECT_EQ(established[0].Issuer, "CN=ca");
            EXPECT_EQ(established[0].Sha256, Fingerprint(Path("client.pem")));
            EXPECT_TRUE(established[0].Verified);
            EXPECT_EQ(established[0].VerifyText, "ok");
            ASSERT_EQ(Server.SendTo(Accepted[0], "welcome\n", 8), 0u);
            ASSERT_TRUE(ServeUntil([&] { return CloseOf(Accepted[0]) != nullptr; }));
        } else {
            ASSERT_TRUE(ServeUntil([&] { return !NotesOf(TlsNote::Kind::Failed).empty(); })) << python.Read();
            const TlsNote failed = NotesOf(TlsNote::Kind::Failed)[0];
            EXPECT_EQ(failed.Error, c.Error);
            EXPECT_EQ(failed.Reason, c.Reason);
            EXPECT_NE(failed.Socket, 0u);
            EXPECT_EQ(failed.Peer.V4Value(), Loopback());
            EXPECT_TRUE(Accepted.empty()) << "no FD_ACCEPT";
            EXPECT_TRUE(Reports.empty()) << "no report at all";
            ASSERT_TRUE(python.Process.WaitForFinished(std::chrono::seconds(30)));
            EXPECT_TRUE(python.Has("error")) << python.Read();
        }
        Serve();
    }
}

TEST_F(TlsServerTest, AlpnTakesTheFirstOfOursTheClientOffersOrRefuses)
{
    struct Case {
        std::vector<std::string> Served;
        const char* Offered;  // empty: none
        const char* Chosen;   // nullptr: refused
    };
    const Case cases[] = {
        {{"h2", "http/1.1"}, "http/1.1,h2", "h2"},
        {{"h2", "http/1.1"}, "x-other,http/1.1", "http/1.1"},
        {{"h2", "http/1.1"}, "", "None"},  // a client that offers nothing is served
        {{}, "h2", "None"},                 // not answered
        {{"h2", "http/1.1"}, "spdy/1,x-other", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("offered ") + c.Offered);
        Notes.clear();
        Accepted.clear();
        Reports.clear();
        Server.Close();
        TlsServerSettings settings;
        settings.Alpn = c.Served;
        ASSERT_EQ(StartServer(settings), 0u);
        std::vector<std::string> options;
        if (*c.Offered != '\0')
            options.push_back(std::string("alpn=") + c.Offered);
        PythonPeer python;
        ASSERT_TRUE(python.Start(Port, options));
        if (c.Chosen != nullptr) {
            ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty() && Received[Accepted[0]] == "from python\n"; }))
                << python.Read();
            EXPECT_EQ(python.Line("alpn"), c.Chosen);
            const std::vector<TlsNote> established = NotesOf(TlsNote::Kind::Established);
            ASSERT_EQ(established.size(), 1u);
            EXPECT_EQ(established[0].Alpn, std::string(c.Chosen) == "None" ? "" : c.Chosen);
        } else {
            ASSERT_TRUE(ServeUntil([&] { return !NotesOf(TlsNote::Kind::Failed).empty(); })) << python.Read();
            const TlsNote failed = NotesOf(TlsNote::Kind::Failed)[0];
            EXPECT_EQ(failed.Error, SEC_E_ALGORITHM_MISMATCH);
            EXPECT_EQ(failed.Reason, "no application protocol");
            EXPECT_TRUE(Accepted.empty());
            ASSERT_TRUE(python.Process.WaitForFinished(std::chrono::seconds(30)));
            EXPECT_TRUE(python.Has("no application protocol")) << python.Read();
        }
    }
}

}  // namespace
