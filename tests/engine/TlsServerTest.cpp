// The engine as a TLS server against real clients on 127.0.0.1: openssl s_client, python3's
// ssl module, the engine's own client and raw sockets that send what no client should.
// The certificates are the suite's own (a CA, a server certificate for localhost and
// 127.0.0.1, an expired one, client certificates from that CA and from another one).
#include "engine/TcpSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPeers.h"
#include "tests/support/TlsCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace TestPeers;
using TlsCertificates::RunTool;

namespace {

// A TLS client: python3 PythonClient PORT key=value... Keys: version (1.2, 1.3), end
// (notify: close_notify after the exchange; cut: the process ends without one), alpn
// (names offered, comma-separated), cert and key (a client certificate), ca (verify the
// server's certificate against it, for 127.0.0.1), save (a file for the server's
// certificate, DER). It prints "version V", "sha256 FP"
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
    if "save" in options:
        open(options["save"], "wb").write(der)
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

// Drives one server engine from the test's own thread: it makes progress only inside Serve, which
// stores what each call yields in Notes, Reports, Accepted and Received. The tests then wait on
// those lists with ServeUntil, or with RunBoth when an EngineClient must advance too. Nothing
// empties the lists between the rounds of a loop, so a test that runs several cases on one fixture
// clears the ones it counts.
class TlsServerTest : public TlsCertificates::WithCertificates<::testing::Test> {
protected:
    // Hides the base's function of the same name, so the base's has to be called by hand. It goes
    // first because Path is needed for the ClientHello file.
    static void SetUpTestSuite()
    {
        WithCertificates::SetUpTestSuite();
        std::string output;
        // The script runs its handshake against memory buffers, with no socket: OpenSSL writes the
        // ClientHello, finds no answer and raises SSLWantReadError, which leaves exactly that
        // first flight to be saved.
        EXPECT_EQ(RunTool("python3", {"-c", PythonHello, Path("hello.bin")}, &output), 0) << output;
        std::ifstream hello(Path("hello.bin"), std::ios::binary);
        ClientHello.assign(std::istreambuf_iterator<char>(hello), {});
        // A file that could not be read gives an empty string and is caught here. The tests cut
        // this text in half or to its first 10 bytes, and those cuts must still end inside the
        // message.
        EXPECT_GT(ClientHello.size(), 100u);
    }

    static std::string Fingerprint(const std::string& certificateFile)
    {
        return TlsCertificates::Folder::FingerprintOf(certificateFile);
    }

    // Returns Listen's last error, 0 when the server is up, and leaves the port in Port for the
    // clients to connect to. With default settings the server makes its own certificate.
    uint32_t StartServer(const TlsServerSettings& settings, int32_t idleSeconds = 0)
    {
        uint32_t error = WSAEADDRINUSE;
        // Another process can take the port between FreePort and Listen, so that one error is
        // tried again with a new port, up to 20 times. Any other error ends the loop at once,
        // which lets a test see it.
        for (int attempt = 0; attempt < 20 && error == WSAEADDRINUSE; ++attempt) {
            Port = FreePort();
            error = Server.Listen(NetAddress::V4(Loopback()), Port, 20, idleSeconds, AddressFamilies::Both, settings);
        }
        // Listen itself produces the Serving note, so it is collected here, before the first
        // Serve.
        TakeNotes();
        return error;
    }

    void TakeNotes()
    {
        // Taken into a vector of its own and then appended, so Notes keeps the earlier notes in
        // their order.
        std::vector<TlsNote> taken;
        Server.TakeTlsNotes(taken);
        Notes.insert(Notes.end(), taken.begin(), taken.end());
    }

    // One ProcessEvents call of the server: its report kept, its plaintext taken.
    void Serve()
    {
        Report r = Process(Server);
        TakeNotes();
        EXPECT_TRUE(r.Events != 0 || r.Result != 0 || r.Socket == 0) << "a report of nothing names no client";
        // A call that had nothing to tell is not kept. Tests depend on this when they assert that
        // Reports is empty after a failed handshake. A result other than 0 or a timeout is kept
        // even without events.
        if (r.Events == 0 && (r.Result == 0 || r.Result == ERROR_TIMEOUT))
            return;
        // This must come before the FD_READ branch: were both events in one report, clearing
        // afterwards would throw away the new client's first data.
        if (r.Events & FD_ACCEPT)
            Received[r.Socket].clear();  // a handle the system gives again is a new client
        if ((r.Events & FD_READ) && r.RecvMemory != nullptr) {
            Received[r.Socket].append(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
            // The bytes have been copied into Received, so the whole length is removed to mark
            // them as consumed. Of the stored reports the tests use only the socket, the events
            // and the result.
            r.RecvMemory->RemoveFront(r.RecvMemory->Length());
        }
        // A refused client also gives an FD_ACCEPT, with an error as its result, for example when
        // the table is full. Only successful accepts are listed, so Accepted[0] is a client that
        // can be served.
        if ((r.Events & FD_ACCEPT) && r.Result == 0)
            Accepted.push_back(r.Socket);
        Reports.push_back(r);
    }

    bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        // Each round serves first and tests afterwards, so done sees the newest report. Since
        // Accepted may still be empty at that point, conditions that use Accepted[0] check for
        // this first.
        return WaitUntil(
            [&] {
                Serve();
                return done();
            },
            limit);
    }

    std::vector<TlsNote> NotesOf(TlsNote::Kind kind) const
    {
        // Returns copies, so a result stays valid while later Serve calls add to Notes. It is also
        // a snapshot: a waiting condition has to call this again in each round.
        std::vector<TlsNote> found;
        for (const TlsNote& note : Notes)
            if (note.What == kind)
                found.push_back(note);
        return found;
    }

    // The server's report with FD_CLOSE for socket, or none.
    const Report* CloseOf(SocketHandle socket) const
    {
        // The first match wins. As the system gives handles again, an old close left in Reports
        // would be taken for the new client's, which is why loops clear Reports between cases. The
        // pointer leads into Reports and holds only until Serve adds another one.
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
            // With -c, python sets sys.argv[0] to "-c", so the port becomes argv[1] and the
            // key=value options start at argv[2], where the script looks for them.
            std::vector<std::string> arguments = {"-c", PythonClient, std::to_string(port)};
            arguments.insert(arguments.end(), options.begin(), options.end());
            return Process.Start("python3", arguments);
        }
        const std::string& Read()
        {
            // ReadOutput's text is added to what came before, so a search also finds words that
            // arrived in two pieces.
            Output += Process.ReadOutput();
            return Output;
        }
        bool Has(const std::string& text) { return Read().find(text) != std::string::npos; }
        // Gives the rest of the line after "key ", or an empty string when the key has not been
        // printed. For "version TLSv1.3\n" and the key "version", at is 0 and the newline is at
        // 15, so 15 - 0 - 7 - 1 = 7 characters are taken from position 8: "TLSv1.3".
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
            // Errors join the normal output, so a failed assertion that prints Read() also shows
            // why s_client gave up.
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
        // Begins the connection only; the handshake needs RunBoth, because the server must answer
        // in the same thread. Notes are taken at once, since ConnectTo can leave one when it
        // fails.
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
            // RunBoth goes on stepping the client after its connection failed or closed. Without a
            // socket there is nothing left to process, so the step does nothing.
            if (Engine.GetSocketCount() == 0)
                return;
            Report r = Process(Engine);
            Take();
            if ((r.Events & FD_READ) && r.RecvMemory != nullptr) {
                Received.append(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
                r.RecvMemory->RemoveFront(r.RecvMemory->Length());
            }
            // Set whether the connect succeeded or failed, so Connect()->Result must be checked
            // before this handle is used for a send.
            if (r.Events & FD_CONNECT)
                Socket = r.Socket;
            // The same filter as in Serve: a call without events counts only if its result is an
            // error other than a timeout.
            if (r.Events != 0 || (r.Result != 0 && r.Result != ERROR_TIMEOUT))
                Reports.push_back(r);
        }
        // Null means that the attempt is still undecided; a failed connect gives a report too,
        // with its error in Result. The pointer leads into Reports, so it should not be held
        // across another Step.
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
        // Neither engine has a thread of its own here, so a handshake between them moves only if
        // both are processed in turn. Waiting with ServeUntil alone would leave the client's side
        // standing still.
        return WaitUntil(
            [&] {
                Serve();
                client.Step();
                return done();
            },
            limit);
    }

    // For tests in which the server's self-signed certificate should not stop the client. The
    // check's verdict still reaches the client's note; only its consequence is dropped.
    static TlsClientSettings AnyCertificate()
    {
        TlsClientSettings settings;
        settings.AcceptAnyCertificate = true;
        return settings;
    }

    // The name is the common stem of both files: "server" stands for server.pem and server.key in
    // the suite's folder.
    static TlsServerSettings WithFiles(const std::string& name)
    {
        TlsServerSettings settings;
        settings.CertificateFile = Path(name + ".pem");
        settings.KeyFile = Path(name + ".key");
        return settings;
    }

    // Made once for the suite and shared by its tests, which only copy parts of it.
    static inline std::string ClientHello;
    // GoogleTest builds a new fixture for each test, so the server and the lists below start out
    // empty in every one.
    TcpSocket Server;
    uint16_t Port = 0;
    std::vector<TlsNote> Notes;
    std::vector<Report> Reports;
    std::vector<SocketHandle> Accepted;
    // Keyed by handle, so data from an earlier client stays under its number until an FD_ACCEPT
    // for the same number clears it.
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
    // A SHA-256 hash has 32 bytes, each written as two hex digits and, except for the last, a
    // colon: 32 * 3 - 1 = 95 characters.
    EXPECT_EQ(serving[0].Sha256.size(), 32u * 3 - 1);

    struct Case {
        const char* Version;
        const char* Protocol;
        const char* End;
        uint32_t CloseResult;
    };
    // In all four cases the TCP stream ends. Only close_notify shows that the peer meant to end
    // there, so an end without it must be reported as an incomplete message and not as an ordinary
    // close.
    const Case cases[] = {
        {"1.2", "TLSv1.2", "notify", 0},
        {"1.3", "TLSv1.3", "notify", 0},
        {"1.2", "TLSv1.2", "cut", SEC_E_INCOMPLETE_MESSAGE},
        {"1.3", "TLSv1.3", "cut", SEC_E_INCOMPLETE_MESSAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Protocol) + " " + c.End);
        // One server serves all the cases. Clearing drops the Serving note and the previous
        // client's notes, so the counts of exactly one below belong to this client.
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
        // Without a client CA the server asks for no certificate, so there is nothing to verify
        // and the subject stays empty, although the connection is established.
        EXPECT_EQ(established[0].VerifyText, "no certificate");
        EXPECT_FALSE(established[0].Verified);
        EXPECT_TRUE(established[0].Subject.empty());
        EXPECT_EQ(python.Line("version"), c.Protocol);
        EXPECT_EQ(python.Line("sha256"), serving[0].Sha256) << "the certificate the client saw is the one served";

        std::vector<ListedSocket> listed;
        ASSERT_EQ(Server.ListConnections(listed), 0u);
        // The listener is not counted as a connection. One entry also shows that the previous
        // case's client has left the table.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].Socket, socket);

        const std::string reply = "from the engine\n";
        const uint32_t sent = Server.SendTo(socket, reply.data(), uint32_t(reply.size()));
        // Either result is accepted because the proof comes later: python prints the line it got.
        EXPECT_TRUE(sent == 0 || sent == WSAEWOULDBLOCK) << sent;
        // The close at the server and python's last output can arrive in either order, so both are
        // awaited. Serving has to go on meanwhile, as the reply and the server's close_notify may
        // still have to leave.
        ASSERT_TRUE(ServeUntil([&] { return CloseOf(socket) != nullptr && python.Has("done\n"); })) << python.Read();
        EXPECT_TRUE(python.Has("got from the engine\ndone\n")) << python.Read();
        EXPECT_EQ(CloseOf(socket)->Result, c.CloseResult);
        if (c.CloseResult != 0) {
            const std::vector<TlsNote> failed = NotesOf(TlsNote::Kind::Failed);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].Socket, socket);
            // OpenSSL's own text for a stream that ended without close_notify. The cut is told
            // twice: in this note, and as the result of the FD_CLOSE report.
            EXPECT_EQ(failed[0].Reason, "unexpected eof while reading");
            EXPECT_EQ(failed[0].Peer.Port, established[0].Peer.Port);
        } else {
            EXPECT_TRUE(NotesOf(TlsNote::Kind::Failed).empty());
            // In python, unwrap() sends close_notify and waits for the peer's. Had none come back,
            // it would have raised an error and the script would have ended with exit code 1.
            EXPECT_TRUE(python.Process.WaitForFinished(std::chrono::seconds(30)));
            EXPECT_EQ(python.Process.ExitCode(), 0) << "our close_notify went back";
        }
        // The next client may get the same handle, and CloseOf would then find this case's close.
        Reports.clear();
        Serve();  // the closed entry goes
    }
}

// A client's reports have a plain accept's shape: FD_ACCEPT alone, then its first FD_WRITE
// (with the data that came right behind the handshake, even in the same read).
TEST_F(TlsServerTest, AnAcceptedClientsReportsHaveAPlainAcceptsShape)
{
    for (const char* version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        Notes.clear();
        Accepted.clear();
        Reports.clear();
        Received.clear();
        // Each version gets a new server. In the first round nothing is listening yet, so the
        // result of Close is not looked at.
        Server.Close();
        ASSERT_EQ(StartServer(TlsServerSettings{}), 0u);
        PythonPeer python;
        ASSERT_TRUE(python.Start(Port, {std::string("version=") + version}));
        ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty() && Received[Accepted[0]] == "from python\n"; }))
            << python.Read();
        // Only this client's events are compared, in the order they were reported.
        std::vector<uint32_t> events;
        for (const Report& r : Reports)
            if (r.Socket == Accepted[0])
                events.push_back(r.Events);
        ASSERT_GE(events.size(), 2u);
        // Compared as a whole value: an FD_ACCEPT joined with FD_WRITE or FD_READ would fail. The
        // second report needs only the FD_WRITE bit, since the client's first data may come with
        // it.
        EXPECT_EQ(events[0], uint32_t(FD_ACCEPT));
        EXPECT_TRUE(events[1] & FD_WRITE) << events[1];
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
        // No serving is needed here: the client has been accepted, so the handshake is over and
        // only the child's output is awaited.
        ASSERT_TRUE(WaitUntil([&] { return client.Has("-----END CERTIFICATE-----"); })) << client.Read();
        const std::string& output = client.Read();
        const size_t begin = output.find("-----BEGIN CERTIFICATE-----");
        // The end marker has 25 characters; the 26th is its newline, so the cut text is a complete
        // PEM file.
        const size_t end = output.find("-----END CERTIFICATE-----") + 26;
        // The stream is a temporary, closed at the end of this statement, so the file is fully
        // written before Fingerprint reads it.
        std::ofstream(Path("seen.pem")) << output.substr(begin, end - begin);
        EXPECT_EQ(Fingerprint(Path("seen.pem")), served);

        ASSERT_TRUE(client.Process.Write("from s_client\n"));
        ASSERT_TRUE(ServeUntil([&] { return Received[socket] == "from s_client\n"; })) << Received[socket];
        ASSERT_EQ(Server.SendTo(socket, "to s_client\n", 12), 0u);
        ASSERT_TRUE(ServeUntil([&] { return client.Has("to s_client\n"); })) << client.Read();
        client.Process.CloseInput();  // s_client sends close_notify and ends
        ASSERT_TRUE(ServeUntil([&] { return CloseOf(socket) != nullptr; }));
        EXPECT_EQ(CloseOf(socket)->Result, 0u);
        // Lets the closed entry go before the next version's client connects.
        Serve();
    }
}

TEST_F(TlsServerTest, TheEnginesOwnClientSeesTheServedCertificateAndCloseSendsCloseNotify)
{
    ASSERT_EQ(StartServer({}), 0u);
    const TlsNote serving = NotesOf(TlsNote::Kind::Serving).at(0);
    EngineClient client;
    ASSERT_EQ(client.Start(Port, AnyCertificate()), 0u);
    // The two ends finish the handshake at different moments, so both the client's connect and the
    // server's accept are awaited.
    ASSERT_TRUE(RunBoth(client, [&] { return client.Connect() != nullptr && !Accepted.empty(); }));
    ASSERT_EQ(client.Connect()->Result, 0u);
    ASSERT_EQ(client.Notes.size(), 1u);
    EXPECT_EQ(client.Notes[0].Sha256, serving.Sha256);
    // The certificate was accepted because the settings allow any, yet the note still says what
    // the check found.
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
    // The wait ended at the first FD_CLOSE and a step adds at most one report, so the last report
    // is that close. A result of 0 here is the counterpart of the cut cases, which give
    // SEC_E_INCOMPLETE_MESSAGE.
    EXPECT_EQ(client.Reports.back().Result, 0u) << "the server's close_notify came";
}

TEST_F(TlsServerTest, GivenFilesAreServedAndVerify)
{
    ASSERT_EQ(StartServer(WithFiles("server")), 0u);
    const std::vector<TlsNote> serving = NotesOf(TlsNote::Kind::Serving);
    ASSERT_EQ(serving.size(), 1u);
    EXPECT_FALSE(serving[0].SelfSigned);
    EXPECT_EQ(serving[0].Subject, "CN=localhost");
    EXPECT_EQ(serving[0].Issuer, "CN=Test CA");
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
    // Naming a CA is what makes the server ask for a client certificate and insist on one. Its own
    // certificate is still self-signed here, which python accepts because no ca is given.
    settings.ClientCaFile = Path("ca.pem");
    ASSERT_EQ(StartServer(settings), 0u);
    struct Case {
        const char* Name;  // the client certificate; empty for none
        const char* Version;
        uint32_t Error;  // 0: accepted
        const char* Reason;
    };
    // Each kind of client comes in both versions because the order differs: in TLS 1.3 the client
    // finishes its side before the server has judged its certificate, so python learns of the
    // refusal only in a later read or write. The server's verdict must be the same in both.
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
            EXPECT_EQ(established[0].Issuer, "CN=Test CA");
            EXPECT_EQ(established[0].Sha256, Fingerprint(Path("client.pem")));
            EXPECT_TRUE(established[0].Verified);
            EXPECT_EQ(established[0].VerifyText, "ok");
            // Python waits for a line before it ends, so without this reply the close awaited next
            // would not come.
            ASSERT_EQ(Server.SendTo(Accepted[0], "welcome\n", 8), 0u);
            ASSERT_TRUE(ServeUntil([&] { return CloseOf(Accepted[0]) != nullptr; }));
        } else {
            ASSERT_TRUE(ServeUntil([&] { return !NotesOf(TlsNote::Kind::Failed).empty(); })) << python.Read();
            const TlsNote failed = NotesOf(TlsNote::Kind::Failed)[0];
            EXPECT_EQ(failed.Error, c.Error);
            EXPECT_EQ(failed.Reason, c.Reason);
            // The note carries a handle even though the caller was never told of this client by an
            // FD_ACCEPT.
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
    // The server's order decides, not the client's: "http/1.1,h2" against {h2, http/1.1} gives h2.
    // Only a client that offers names and shares none of them is refused; one that offers none is
    // served without a protocol.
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
        // The protocol list is a setting of Listen, so each case needs a new server.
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
            // Python prints "None" when no protocol was chosen, while the engine's note leaves the
            // field empty.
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

// What no good client sends, each from a peer of its own while a good client (the
// engine's own) is served beside it: one named Failed note for that connection, no report
// for a client never accepted, and the good client loses nothing.
TEST_F(TlsServerTest, BadInputEndsThatConnectionAloneWithANamedNote)
{
    // A case uses either the raw socket or s_client. RawPort stays 0 for s_client, and the port
    // check further down is then skipped.
    struct Peer {
        Fd Raw;
        uint16_t RawPort = 0;  // the raw socket's own port
        SClient Tool;
    };
    struct Case {
        const char* Name;
        std::function<bool(Peer&, uint16_t)> Start;
        uint32_t Error;
        const char* Reason;
        // Accepted first: the failure is then the report of an FD_ACCEPTed connection.
        std::function<bool(Peer&)> OnceAccepted;
    };
    const std::string hello = ClientHello;
    // Builds a case's start function: connect, send the bytes, note the local port and, if close
    // is set, end the sending side. The inner lambda copies its values because it runs long after
    // this call has returned.
    const auto raw = [](const std::string& bytes, bool close) {
        return [bytes, close](Peer& peer, uint16_t port) {
            peer.Raw = ConnectToLoopback(port);
            if (!peer.Raw || !SendAll(peer.Raw.Get(), bytes))
                return false;
            peer.RawPort = LocalPort(peer.Raw);
            return !close || shutdown(peer.Raw.Get(), SHUT_WR) == 0;
        };
    };
    // A record starts with its type (0x16, handshake), two bytes of version and two of length:
    // 0x4001 is 16385, one more than the 16384 bytes of plaintext that TLS allows in a record.
    std::string oversized = "\x16\x03\x01\x40\x01";  // a handshake record of 16385 bytes
    oversized += std::string(16385, '\0');
    // The TLS 1.0 client needs SECLEVEL=0, as OpenSSL 3 would otherwise refuse that version itself
    // and send no offer. Renegotiation exists only up to TLS 1.2; s_client asks for it when a line
    // starting with R is typed, so that case needs an accepted connection first.
    const Case cases[] = {
        {"plain text", raw("hello there\n", false), SEC_E_ILLEGAL_MESSAGE, "wrong version number", nullptr},
        {"half a ClientHello, then a close", raw(hello.substr(0, hello.size() / 2), true), SEC_E_INCOMPLETE_MESSAGE,
         "unexpected eof while reading", nullptr},
        {"half a ClientHello, then silence", raw(hello.substr(0, hello.size() / 2), false), WSAETIMEDOUT,
         "handshake not finished within 2000 ms", nullptr},
        {"a reset within the handshake",
         [&](Peer& peer, uint16_t port) {
             // The half must have been delivered before the reset, which can discard data still on
             // its way. Otherwise the server might not see a handshake that had begun.
             if (!raw(hello.substr(0, hello.size() / 2), false)(peer, port) || !WaitUntilDelivered(peer.Raw.Get()))
                 return false;
             Reset(peer.Raw);
             return true;
         },
         WSAECONNRESET, "Connection reset by peer", nullptr},
        {"a record of 16385 bytes", raw(oversized, false), SEC_E_ILLEGAL_MESSAGE, "data length too long", nullptr},
        {"TLS 1.0 offered",
         [](Peer& peer, uint16_t port) { return peer.Tool.Start(port, {"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"}); },
         SEC_E_ALGORITHM_MISMATCH, "unsupported protocol", nullptr},
        {"renegotiation asked for in TLS 1.2",
         [](Peer& peer, uint16_t port) { return peer.Tool.Start(port, {"-tls1_2"}); }, SEC_E_ILLEGAL_MESSAGE,
         "no renegotiation", [](Peer& peer) { return peer.Tool.Process.Write("R\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Notes.clear();
        Accepted.clear();
        Reports.clear();
        Server.Close();
        TlsServerSettings settings;
        // Short, so that the silent case ends soon, yet ample for the good client's own handshake
        // on the loopback.
        settings.HandshakeLimitMs = 2000;
        ASSERT_EQ(StartServer(settings), 0u);
        EngineClient good;
        ASSERT_EQ(good.Start(Port, AnyCertificate()), 0u);
        // The good client is accepted before the bad peer starts, so Accepted[0] is certainly the
        // good one.
        ASSERT_TRUE(RunBoth(good, [&] { return good.Connect() != nullptr && !Accepted.empty(); }));
        const SocketHandle goodSocket = Accepted[0];
        ASSERT_EQ(good.Engine.SendTo(good.Socket, "before\n", 7), 0u);
        // Drops the notes of the good client's handshake; any Failed note from here on has to
        // explain itself.
        Notes.clear();

        Peer peer;
        ASSERT_TRUE(c.Start(peer, Port));
        if (c.OnceAccepted) {
            ASSERT_TRUE(RunBoth(good, [&] { return Accepted.size() == 2; })) << peer.Tool.Read();
            // s_client prints this near the end of its session summary, after the handshake. By
            // then it reads its input, and the R is taken as a command.
            ASSERT_TRUE(WaitUntil([&] { return peer.Tool.Has("Verify return code"); })) << peer.Tool.Read();
            ASSERT_TRUE(c.OnceAccepted(peer));
        }
        ASSERT_TRUE(RunBoth(good, [&] { return !NotesOf(TlsNote::Kind::Failed).empty(); })) << peer.Tool.Read();
        const std::vector<TlsNote> failed = NotesOf(TlsNote::Kind::Failed);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].Error, c.Error) << failed[0].Reason;
        EXPECT_EQ(failed[0].Reason, c.Reason);
        EXPECT_NE(failed[0].Socket, 0u);
        EXPECT_NE(failed[0].Socket, goodSocket);
        EXPECT_EQ(failed[0].Peer.V4Value(), Loopback());
        if (peer.RawPort != 0) {
            EXPECT_EQ(failed[0].Peer.Port, peer.RawPort);
        }
        // The good client's reports are skipped. For a peer that was not accepted, any report at
        // all is a failure.
        for (const Report& r : Reports) {
            if (r.Socket == goodSocket)
                continue;
            if (c.OnceAccepted) {
                EXPECT_EQ(r.Socket, failed[0].Socket);
                // The accept, its first write event, then the failure.
                EXPECT_TRUE(r.Events == FD_ACCEPT || r.Events == FD_WRITE || r.Result == c.Error)
                    << r.Events << " " << r.Result;
            } else {
                ADD_FAILURE() << "a report for a client never accepted: " << r.Events << " " << r.Result;
            }
        }

        ASSERT_EQ(good.Engine.SendTo(good.Socket, "after\n", 6), 0u);
        // The first line was sent before the bad peer came and the second after it had failed.
        // Finding both whole and in order shows that nothing of the good client's stream was lost.
        ASSERT_TRUE(RunBoth(good, [&] { return Received[goodSocket] == "before\nafter\n"; })) << Received[goodSocket];
        ASSERT_EQ(Server.SendTo(goodSocket, "served on\n", 10), 0u);
        ASSERT_TRUE(RunBoth(good, [&] { return good.Received == "served on\n"; })) << good.Received;
        // Counted again after more traffic, so a second note for the same failure, or one for the
        // good client, would show up.
        EXPECT_EQ(NotesOf(TlsNote::Kind::Failed).size(), 1u);
        std::vector<ListedSocket> listed;
        ASSERT_EQ(Server.ListConnections(listed), 0u);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].Socket, goodSocket);
    }
}

// The table holds 62 clients, handshaking ones among them: 61 that stopped halfway leave
// room for one that completes and is served; then each stalled one ends at its limit.
TEST_F(TlsServerTest, SixtyOneStalledHandshakesLeaveTheLastPlaceToAClientThatCompletes)
{
    TlsServerSettings settings;
    // The limit has to outlast the opening of all the connections and the last client's exchange.
    // With a shorter one, stalled clients could end early and free places, and the full table
    // would not be tested.
    settings.HandshakeLimitMs = 8000;
    ASSERT_EQ(StartServer(settings), 0u);
    // Holding the descriptors keeps the connections open, so they end by the server's limit and
    // not by a close from this side.
    std::vector<Fd> stalled;
    const std::string half = ClientHello.substr(0, ClientHello.size() / 2);
    for (int i = 0; i < 61; ++i) {
        stalled.push_back(ConnectToLoopback(Port));
        ASSERT_TRUE(stalled.back());
        ASSERT_TRUE(SendAll(stalled.back().Get(), half));
    }
    // The count includes the listener: 61 stalled clients and the listening socket make 62.
    ASSERT_TRUE(ServeUntil([&] { return Server.GetSocketCount() == 62; })) << Server.GetSocketCount();
    std::vector<ListedSocket> listed;
    ASSERT_EQ(Server.ListConnections(listed), 0u);
    EXPECT_TRUE(listed.empty()) << "handshaking clients are no connections of the caller's yet";

    EngineClient last;
    ASSERT_EQ(last.Start(Port, AnyCertificate()), 0u);
    ASSERT_TRUE(RunBoth(last, [&] { return last.Connect() != nullptr && !Accepted.empty(); }));
    ASSERT_EQ(last.Connect()->Result, 0u);
    EXPECT_TRUE(NotesOf(TlsNote::Kind::Failed).empty()) << "no stalled one has reached its limit yet";
    // 61 stalled clients, the completed one and the listener fill the table.
    EXPECT_EQ(Server.GetSocketCount(), MaxConnections);
    ASSERT_EQ(last.Engine.SendTo(last.Socket, "last\n", 5), 0u);
    ASSERT_EQ(Server.SendTo(Accepted[0], "served\n", 7), 0u);
    ASSERT_TRUE(RunBoth(last, [&] { return Received[Accepted[0]] == "last\n" && last.Received == "served\n"; }));

    // A 63rd finds no place, as with plain clients.
    Fd refused = ConnectToLoopback(Port);
    ASSERT_TRUE(refused);
    ASSERT_TRUE(RunBoth(last, [&] { return ConnectionFailed(refused.Get()); }));
    // Unlike a failed handshake, a client without a place is reported to the caller, as an
    // FD_ACCEPT with an error. Serve does not add it to Accepted, so the count of one further down
    // still holds.
    EXPECT_EQ(Reports.back().Events, FD_ACCEPT);
    EXPECT_EQ(Reports.back().Result, WSAECONNREFUSED);

    // Waits for more than the 8 seconds of the limit, since the handshakes began at slightly
    // different times and each has its own end.
    ASSERT_TRUE(RunBoth(last, [&] { return NotesOf(TlsNote::Kind::Failed).size() >= 61; }, std::chrono::seconds(60)));
    const std::vector<TlsNote> failed = NotesOf(TlsNote::Kind::Failed);
    EXPECT_EQ(failed.size(), 61u);
    std::vector<uint16_t> ports;
    for (const TlsNote& note : failed) {
        EXPECT_EQ(note.Error, WSAETIMEDOUT);
        EXPECT_EQ(note.Reason, "handshake not finished within 8000 ms");
        ports.push_back(note.Peer.Port);
    }
    // With 61 notes in all, finding every stalled socket's port among them means that each one got
    // exactly one note.
    for (const Fd& peer : stalled)
        EXPECT_NE(std::find(ports.begin(), ports.end(), LocalPort(peer)), ports.end());
    EXPECT_EQ(Accepted.size(), 1u) << "no report for any stalled one";
    // The listener and the client that completed are left.
    EXPECT_EQ(Server.GetSocketCount(), 2u);
    ASSERT_EQ(last.Engine.SendTo(last.Socket, "still\n", 6), 0u);
    ASSERT_TRUE(RunBoth(last, [&] { return Received[Accepted[0]] == "last\nstill\n"; }));
}

TEST_F(TlsServerTest, CertificatesThatCannotServeFailTheListenOrTheConnectNamed)
{
    struct Case {
        const char* Name;
        std::string Certificate;
        std::string Key;
        uint32_t Error;
        const char* Reason;  // after the file's name and ": "
        std::string Named;   // the file the reason names
    };
    // Most cases name the file at fault. The last two, with only one half of the pair, are refused
    // as invalid settings, so there is no file to blame and no note: Reason is null.
    const Case cases[] = {
        {"a missing certificate", Path("missing.pem"), Path("server.key"), SEC_E_INTERNAL_ERROR,
         "No such file or directory", "certificate file " + Path("missing.pem")},
        {"a certificate that is not PEM", Path("notpem.pem"), Path("server.key"), SEC_E_INTERNAL_ERROR, "no start line",
         "certificate file " + Path("notpem.pem")},
        {"a key that is not PEM", Path("server.pem"), Path("notpem.pem"), SEC_E_INTERNAL_ERROR, "unsupported",
         "key file " + Path("notpem.pem")},
        {"a missing key", Path("server.pem"), Path("missing.key"), SEC_E_INTERNAL_ERROR, "No such file or directory",
         "key file " + Path("missing.key")},
        {"a key that does not match", Path("server.pem"), Path("client.key"), SEC_E_INTERNAL_ERROR,
         "key values mismatch", "key file " + Path("client.key")},
        {"a certificate alone", Path("server.pem"), "", WSA_INVALID_PARAMETER, nullptr, ""},
        {"a key alone", "", Path("server.key"), WSA_INVALID_PARAMETER, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const bool server : {true, false}) {
            SCOPED_TRACE(server ? "Listen" : "ConnectTo");
            // A new engine for every try, so the socket count and the notes can come only from
            // this one call.
            TcpSocket engine;
            uint32_t error = 0;
            if (server) {
                TlsServerSettings settings;
                settings.CertificateFile = c.Certificate;
                settings.KeyFile = c.Key;
                error = engine.Listen(NetAddress::V4(Loopback()), FreePort(), 20, 0, AddressFamilies::Both, settings);
            } else {
                TlsClientSettings settings = AnyCertificate();
                settings.CertificateFile = c.Certificate;
                settings.KeyFile = c.Key;
                // Nothing needs to listen on this port: the error comes back from the call itself,
                // before any server would have to answer.
                error = engine.ConnectTo(NetAddress::V4(Loopback()), FreePort(), 20, 0, settings);
            }
            EXPECT_EQ(error, c.Error);
            EXPECT_EQ(engine.GetSocketCount(), 0u) << "nothing is left open";
            std::vector<TlsNote> notes;
            engine.TakeTlsNotes(notes);
            if (c.Reason == nullptr) {
                EXPECT_TRUE(notes.empty());
                continue;
            }
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].What, TlsNote::Kind::Failed);
            EXPECT_EQ(notes[0].Error, c.Error);
            EXPECT_EQ(notes[0].Socket, 0u);
            // For a missing key this reads "key file ", the path, ": " and then OpenSSL's "No such
            // file or directory", so a reader learns which of the two files to look at.
            EXPECT_EQ(notes[0].Reason, c.Named + ": " + c.Reason);
        }
    }
    TcpSocket engine;
    TlsServerSettings settings;
    // Listen only, as this setting belongs to the server. No certificate is given, so the CA file
    // is the only one that can fail.
    settings.ClientCaFile = Path("missing-ca.pem");
    EXPECT_EQ(engine.Listen(NetAddress::V4(Loopback()), FreePort(), 20, 0, AddressFamilies::Both, settings),
              SEC_E_INTERNAL_ERROR);
    std::vector<TlsNote> notes;
    engine.TakeTlsNotes(notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].Reason, "client CA file " + Path("missing-ca.pem") + ": No such file or directory");
}

// A certificate the client refuses fails at both ends: the client's verdict, and the
// server's note of the client's alert.
TEST_F(TlsServerTest, AServerCertificateTheClientRefusesFailsAtBothEndsNamed)
{
    struct Case {
        const char* Certificate;  // empty: self-signed
        uint32_t Error;
        const char* ClientReason;
        const char* ServerReason;
    };
    const Case cases[] = {
        {"expired", SEC_E_CERT_EXPIRED, "certificate verify failed: certificate has expired",
         "sslv3 alert certificate expired"},
        {"", SEC_E_UNTRUSTED_ROOT, "certificate verify failed: self-signed certificate", "tlsv1 alert unknown ca"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.Certificate != '\0' ? c.Certificate : "self-signed");
        Server.Close();
        Notes.clear();
        ASSERT_EQ(StartServer(*c.Certificate != '\0' ? WithFiles(c.Certificate) : TlsServerSettings{}), 0u);
        EngineClient client;
        TlsClientSettings settings;
        // With a CA to check against and without AcceptAnyCertificate, the client has to refuse
        // both certificates, each for its own reason.
        settings.CaFile = Path("ca.pem");
        ASSERT_EQ(client.Start(Port, settings), 0u);
        // The client decides first and the server hears of it through the alert, so the wait lasts
        // until both ends have their result.
        ASSERT_TRUE(
            RunBoth(client, [&] { return client.Connect() != nullptr && !NotesOf(TlsNote::Kind::Failed).empty(); }));
        EXPECT_EQ(client.Connect()->Result, c.Error);
        ASSERT_EQ(client.Notes.size(), 1u);
        EXPECT_EQ(client.Notes[0].Reason, c.ClientReason);
        EXPECT_EQ(client.Notes[0].Peer.Port, Port);
        const std::vector<TlsNote> failed = NotesOf(TlsNote::Kind::Failed);
        ASSERT_EQ(failed.size(), 1u);
        // The alert carries enough for the server to report the same error code as the client,
        // though the reason texts differ.
        EXPECT_EQ(failed[0].Error, c.Error);
        EXPECT_EQ(failed[0].Reason, c.ServerReason);
        // The client refuses before it sends its Finished message, so the server's handshake
        // cannot complete and there is no accept.
        EXPECT_TRUE(Accepted.empty());
    }
}

TEST_F(TlsServerTest, TheEnginesClientShowsItsCertificateToAServerThatAsks)
{
    TlsServerSettings server;
    server.ClientCaFile = Path("ca.pem");
    ASSERT_EQ(StartServer(server), 0u);
    EngineClient client;
    // Accepting any server certificate concerns only the server's side; the client's own pair
    // below is what the server checks against its CA.
    TlsClientSettings settings = AnyCertificate();
    settings.CertificateFile = Path("client.pem");
    settings.KeyFile = Path("client.key");
    ASSERT_EQ(client.Start(Port, settings), 0u);
    ASSERT_TRUE(RunBoth(client, [&] { return client.Connect() != nullptr && !Accepted.empty(); }));
    ASSERT_EQ(client.Connect()->Result, 0u);
    const std::vector<TlsNote> established = NotesOf(TlsNote::Kind::Established);
    ASSERT_EQ(established.size(), 1u);
    EXPECT_EQ(established[0].Subject, "CN=good client");
    EXPECT_TRUE(established[0].Verified);
}

TEST_F(TlsServerTest, AServersLowestVersionRefusesAnOlderClient)
{
    TlsServerSettings settings;
    settings.MinimumVersion = TlsVersion::Tls13;
    ASSERT_EQ(StartServer(settings), 0u);
    PythonPeer python;
    // The script sets both its lowest and its highest version to 1.2, so it cannot move up to 1.3.
    ASSERT_TRUE(python.Start(Port, {"version=1.2"}));
    ASSERT_TRUE(ServeUntil([&] { return !NotesOf(TlsNote::Kind::Failed).empty(); })) << python.Read();
    EXPECT_EQ(NotesOf(TlsNote::Kind::Failed)[0].Error, SEC_E_ALGORITHM_MISMATCH);
    EXPECT_EQ(NotesOf(TlsNote::Kind::Failed)[0].Reason, "unsupported protocol");
    EXPECT_TRUE(Accepted.empty());
}

// Before its FD_ACCEPT a client is none of the caller's: no send, no idle limit (its
// handshake's limit instead, here none).
TEST_F(TlsServerTest, AHandshakingClientTakesNoSendAndNoIdleLimit)
{
    TlsServerSettings settings;
    settings.HandshakeLimitMs = 0;
    // The idle limit is one second, so the stalled client would be gone by the end of the test if
    // that limit applied to it.
    ASSERT_EQ(StartServer(settings, 1), 0u);
    Fd stalled = ConnectToLoopback(Port);
    ASSERT_TRUE(stalled);
    // Ten bytes are the 5-byte record header and the first five of its content, so the server goes
    // on waiting for the rest.
    ASSERT_TRUE(SendAll(stalled.Get(), ClientHello.substr(0, 10)));
    // The listener and the stalled client; the server has taken the connection in but reports
    // nothing about it.
    ASSERT_TRUE(ServeUntil([&] { return Server.GetSocketCount() == 2; }));
    EngineClient client;
    ASSERT_EQ(client.Start(Port, AnyCertificate()), 0u);
    ASSERT_TRUE(RunBoth(client, [&] { return !Accepted.empty(); }));
    const auto started = std::chrono::steady_clock::now();
    // Neither side sends anything after the handshake, so the accepted client runs into the idle
    // limit.
    ASSERT_TRUE(RunBoth(client, [&] { return CloseOf(Accepted[0]) != nullptr; }));
    EXPECT_TRUE(CloseOf(Accepted[0])->Events & FD_TIMEOUT) << "the accepted one is idle after a second";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    Serve();
    // The listener and the stalled client. The stalled one connected before the client that has
    // just been closed for idleness, so it has been silent for longer.
    EXPECT_EQ(Server.GetSocketCount(), 2u) << "the handshaking one is still there";
    EXPECT_TRUE(NotesOf(TlsNote::Kind::Failed).empty());
    // No handle takes a send, the stalled client's among them (the system's are below 1024).
    for (SocketHandle handle = 1; handle < 1024; ++handle) {
        const uint32_t result = Server.SendTo(handle, "x", 1);
        EXPECT_TRUE(result == WSAENOTCONN || result == WSA_INVALID_PARAMETER) << handle << ": " << result;
    }
    char byte = 0;
    // With MSG_DONTWAIT, -1 means that nothing is waiting. A closed connection would give 0 and an
    // alert or stray byte would give 1, so this also shows that the server kept the connection
    // open.
    EXPECT_EQ(recv(stalled.Get(), &byte, 1, MSG_DONTWAIT), -1) << "nothing reached it";
}

// The certificate made at Listen: its own, fresh each time, for the loopback names.
TEST_F(TlsServerTest, TheSelfSignedCertificateIsAFreshP256OneForTheLoopbackNames)
{
    std::vector<std::string> texts, fingerprints;
    // Two rounds, each with a new Listen, give two certificates to compare at the end.
    for (int i = 0; i < 2; ++i) {
        Server.Close();
        Notes.clear();
        Accepted.clear();
        ASSERT_EQ(StartServer({}), 0u);
        const TlsNote serving = NotesOf(TlsNote::Kind::Serving).at(0);
        PythonPeer python;
        const std::string saved = Path("served-" + std::to_string(i) + ".der");
        ASSERT_TRUE(python.Start(Port, {"save=" + saved}));
        // The script saves the certificate before it sends its line, so once the line is here the
        // file can be read.
        ASSERT_TRUE(ServeUntil([&] { return !Accepted.empty() && Received[Accepted[0]] == "from python\n"; }));
        std::string text;
        ASSERT_EQ(RunTool("openssl", {"x509", "-inform", "DER", "-in", saved, "-noout", "-text", "-fingerprint",
                                      "-sha256", "-dates"},
                          &text),
                  0)
            << text;
        EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos) << text;
        EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
        EXPECT_NE(text.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("Subject: CN = localhost"), std::string::npos) << text;
        // The notes' dates and fingerprint are searched for in openssl's own output, so the
        // engine's text form is checked as well as the values.
        EXPECT_NE(text.find("notBefore=" + serving.NotBefore), std::string::npos) << text;
        EXPECT_NE(text.find("notAfter=" + serving.NotAfter), std::string::npos) << text;
        EXPECT_NE(text.find("sha256 Fingerprint=" + serving.Sha256), std::string::npos) << text;
        // Thirty days: the end's day of the month is the start's plus 30 days.
        std::tm start{}, end{};
        ASSERT_NE(strptime(serving.NotBefore.c_str(), "%b %d %H:%M:%S %Y GMT", &start), nullptr);
        ASSERT_NE(strptime(serving.NotAfter.c_str(), "%b %d %H:%M:%S %Y GMT", &end), nullptr);
        // Both times are GMT and timegm reads them as such, so the local time zone and its clock
        // changes do not matter: 30 * 24 * 3600 = 2592000 seconds.
        EXPECT_EQ(timegm(&end) - timegm(&start), 30 * 24 * 3600);
        const size_t serial = text.find("Serial Number:");
        // Cuts out what stands between the serial's heading and the next "Signature Algorithm",
        // which is the serial number alone, so that the two rounds can be compared by it.
        texts.push_back(text.substr(serial, text.find("Signature Algorithm", serial) - serial));
        fingerprints.push_back(serving.Sha256);
    }
    EXPECT_NE(texts[0], texts[1]) << "a serial of its own each time";
    EXPECT_NE(fingerprints[0], fingerprints[1]);
}

// A dual-stack TLS server takes an IPv6 client, whose notes name it.
TEST_F(TlsServerTest, AnIpv6ClientOfADualStackServer)
{
    // The same retry as in StartServer, which cannot be used here because it listens on the IPv4
    // loopback address.
    uint32_t error = WSAEADDRINUSE;
    for (int attempt = 0; attempt < 20 && error == WSAEADDRINUSE; ++attempt) {
        Port = FreePort();
        // The unspecified IPv6 address together with both families makes one listener for IPv6 and
        // IPv4 clients.
        error = Server.Listen(NetAddress::V6({}), Port, 20, 0, AddressFamilies::Both, TlsServerSettings{});
    }
    ASSERT_EQ(error, 0u);
    EngineClient client;
    // Called on the engine directly, as EngineClient's Start connects to the IPv4 loopback. Its
    // notes are then collected by the first Step.
    ASSERT_EQ(client.Engine.ConnectTo(*ParseAddress("::1"), Port, 20, 0, AnyCertificate()), 0u);
    ASSERT_TRUE(RunBoth(client, [&] { return client.Connect() != nullptr && !Accepted.empty(); }));
    ASSERT_EQ(client.Connect()->Result, 0u);
    const std::vector<TlsNote> established = NotesOf(TlsNote::Kind::Established);
    ASSERT_EQ(established.size(), 1u);
    EXPECT_EQ(FormatAddress(established[0].Peer), "::1");
    ASSERT_EQ(client.Notes.size(), 1u);
    // The client's note names the server's address with its port. An IPv6 address stands in
    // brackets so that its colons are not confused with the one before the port.
    EXPECT_EQ(FormatAddressWithPort(client.Notes[0].Peer), "[::1]:" + std::to_string(Port));
    ASSERT_EQ(client.Engine.SendTo(client.Socket, "six\n", 4), 0u);
    ASSERT_TRUE(RunBoth(client, [&] { return Received[Accepted[0]] == "six\n"; }));
}

}  // namespace
