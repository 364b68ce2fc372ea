// The program without a window speaking TLS with real peers on 127.0.0.1: as a client to
// openssl s_server and python3 servers, with certificates the suite makes, in every demo
// mode; each handshake's line, each failure named, the close with and without close_notify.
#include "tests/support/ConsoleProgram.h"
#include "tests/support/TlsCertificates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TestPeers;

namespace {

class TlsConsoleTest : public TlsCertificates::WithCertificates<::testing::Test> {
protected:
    // The program as a client of port, with --tls and the options given.
    static bool StartClient(ConsoleProgram& program, uint16_t port, const std::vector<std::string>& options,
                            const std::string& mode = "normal")
    {
        std::vector<std::string> arguments = {"--mode", mode, "--connect", "127.0.0.1", "--port", std::to_string(port),
                                              "--tls"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return program.Start(arguments);
    }

    // The program as a TLS server on a free port of 127.0.0.1, in the mode given; waits
    // until it listens.
    static bool StartServer(ConsoleProgram& program, uint16_t& port, const std::vector<std::string>& options,
                            const std::string& mode = "normal")
    {
        port = FreePort();
        std::vector<std::string> arguments = {"--mode", mode, "--port", std::to_string(port), "--bind", "127.0.0.1",
                                              "--listen", "--tls"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return program.Start(arguments) && program.WaitForOutput("Maximum idle time per client: 300 seconds\n");
    }
    // The lines a child has printed, once it has printed count of them.
    static std::vector<std::string> PrintedLines(ChildProcess& child, std::string& output, size_t count)
    {
        std::vector<std::string> lines;
        WaitUntil(
            [&] {
                output += child.ReadOutput();
                lines.clear();
                size_t start = 0;
                for (size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
                    lines.push_back(output.substr(start, end - start));
                    start = end + 1;
                }
                return lines.size() >= count || child.Finished();
            },
            ConsoleProgram::Patience);
        return lines;
    }

    // The text of the one line of output that holds text, without its line feed.
    static std::string LineWith(const std::string& output, const std::string& text)
    {
        const size_t at = output.find(text);
        if (at == std::string::npos)
            return {};
        const size_t start = output.rfind('\n', at) + 1;  // npos + 1 is 0
        return output.substr(start, output.find('\n', at) - start);
    }

};

// The decrypted stream is cut by the mode as a plain one is, both ways, and the log says
// what the handshake agreed on and whom it verified.
TEST_F(TlsConsoleTest, AClientInEachModeTalksToOpensslsServerOverTls)
{
    struct Case {
        std::string Mode;
        std::string Sent;
        std::string Logged;
    } const cases[] = {
        {"normal", "pong", "Received: 'pong'\n"},
        {"prefixed", Wire("prefixed", "pong"), "Received entire datablock (8 Bytes): 'pong'\n"},
        {"telnet", "pong\n", "Received entire line: 'pong'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        TlsCertificates::SServer server;
        ASSERT_TRUE(server.Start(*Certificates, "server", {"-alpn", "x-test"}));
        ConsoleProgram program;
        ASSERT_TRUE(StartClient(program, server.Port, {"--tls-ca", Path("ca.pem"), "--alpn", "x-other,x-test"}, c.Mode));
        ASSERT_TRUE(program.WaitForOutput("Server (127.0.0.1) --> FD_CONNECT FD_WRITE")) << program.Output();
        const std::string summary = LineWith(program.Output(), "--> TLS ");
        EXPECT_EQ(summary.rfind("Server (127.0.0.1) --> TLS TLSv1.3 TLS_", 0), 0u) << summary;
        EXPECT_NE(summary.find(", ALPN x-test; certificate CN=localhost, issuer CN=Test CA, valid "), std::string::npos)
            << summary;
        EXPECT_TRUE(summary.ends_with(", SHA-256 " + Certificates->Fingerprint("server.pem") + "; verified")) << summary;
        EXPECT_LT(program.Output().find(summary), program.Output().find("--> FD_CONNECT")) << "the handshake, then the event";

        ASSERT_TRUE(server.Process.Write(c.Sent));
        EXPECT_TRUE(program.WaitForOutput(c.Logged)) << program.Output();
        ASSERT_TRUE(program.Type("hi\n"));
        const std::string wire = Wire(c.Mode, "hi");
        EXPECT_TRUE(WaitUntil([&] { return server.Received().size() >= wire.size(); }, ConsoleProgram::Patience));
        EXPECT_EQ(server.Received(), wire);
        server.Process.CloseInput();  // s_server ends the connection with its close_notify
        EXPECT_EQ(program.Finish(), 0) << program.Output();
        EXPECT_NE(program.Output().find("Server (127.0.0.1) --> FD_CLOSE \n"), std::string::npos) << program.Output();
        EXPECT_EQ(program.Output().find("TLS Error"), std::string::npos) << program.Output();
    }
}

// A certificate that does not verify ends the connect with one line naming why, before any
// data; told to accept any, the client goes on and says what failed.
TEST_F(TlsConsoleTest, AFailedVerificationIsNamedAndAcceptAnyGoesOnSayingWhy)
{
    struct Case {
        const char* Certificate;
        std::vector<std::string> Options;
        std::string Line;  // the TLS line after "Server (127.0.0.1) --> "
    } const cases[] = {
        {"self", {}, "TLS Error SEC_E_UNTRUSTED_ROOT: "},
        {"other", {"--tls-ca", Path("ca.pem")}, "TLS Error SEC_E_WRONG_PRINCIPAL: "},
        {"expired", {"--tls-ca", Path("ca.pem")}, "TLS Error SEC_E_CERT_EXPIRED: "},
        {"self", {"--tls-insecure"}, "TLS TLSv1.3 "},
    };
    const char* const reasons[] = {"(certificate verify failed: self-signed certificate)",
                                   "(certificate verify failed: IP address mismatch)",
                                   "(certificate verify failed: certificate has expired)",
                                   "; not verified (self-signed certificate), accepted"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.Certificate + (c.Options.empty() ? std::string() : " " + c.Options[0]));
        TlsCertificates::SServer server;
        ASSERT_TRUE(server.Start(*Certificates, c.Certificate));
        ConsoleProgram program;
        ASSERT_TRUE(StartClient(program, server.Port, c.Options));
        const bool accepted = i + 1 == std::size(cases);
        if (accepted) {
            ASSERT_TRUE(program.WaitForOutput("FD_CONNECT FD_WRITE")) << program.Output();
            server.Process.CloseInput();
        }
        EXPECT_EQ(program.Finish(), accepted ? 0 : 1) << program.Output();
        const std::string line = LineWith(program.Output(), "--> TLS ");
        EXPECT_EQ(line.rfind("Server (127.0.0.1) --> " + c.Line, 0), 0u) << program.Output();
        EXPECT_TRUE(line.ends_with(reasons[i])) << line;
        if (!accepted) {
            EXPECT_EQ(program.Output().find("Received"), std::string::npos);
        }
    }
}

// close_notify is the peer's orderly end; a stream cut without one may have lost its
// tail, and the log says so.
TEST_F(TlsConsoleTest, TheLogTellsAnOrderlyCloseFromACut)
{
    for (const std::string mode : {"notify", "cut"}) {
        SCOPED_TRACE(mode);
        ChildProcess python;
        const uint16_t port = TlsCertificates::StartPythonServer(python, *Certificates, mode);
        ASSERT_NE(port, 0);
        ConsoleProgram program;
        ASSERT_TRUE(StartClient(program, port, {"--tls-ca", Path("ca.pem")}));
        EXPECT_EQ(program.Finish(), 0) << program.Output();
        EXPECT_NE(program.Output().find("Received: 'bye\n'"), std::string::npos) << program.Output();
        const std::string cut = "Server (127.0.0.1) --> TLS Error SEC_E_INCOMPLETE_MESSAGE: ";
        EXPECT_EQ(program.Output().find(cut) != std::string::npos, mode == "cut") << program.Output();
        if (mode == "cut") {
            EXPECT_TRUE(LineWith(program.Output(), cut).ends_with("(unexpected eof while reading)"));
        }
    }
}

// Settings the client's TLS cannot start with, and a server that speaks too old a version:
// one named line each, nothing sent.
TEST_F(TlsConsoleTest, TlsThatCannotStartOrAgreeIsOneNamedLine)
{
    {
        ConsoleProgram program;
        ASSERT_TRUE(StartClient(program, FreePort(), {"--tls-ca", Path("no-such.pem")}));
        EXPECT_EQ(program.Finish(), 1);
        const std::string line = LineWith(program.Output(), "TLS Error ");
        EXPECT_EQ(line.rfind("TLS Error SEC_E_INTERNAL_ERROR: ", 0), 0u) << program.Output();
        EXPECT_NE(line.find(Path("no-such.pem")), std::string::npos) << line;
        EXPECT_NE(program.Output().find("Connect Error SEC_E_INTERNAL_ERROR"), std::string::npos) << program.Output();
    }
    {
        TlsCertificates::SServer server;
        ASSERT_TRUE(server.Start(*Certificates, "server", {"-tls1_2"}));
        ConsoleProgram program;
        ASSERT_TRUE(StartClient(program, server.Port, {"--tls-ca", Path("ca.pem"), "--tls-min", "1.3"}));
        EXPECT_EQ(program.Finish(), 1);
        EXPECT_NE(program.Output().find("Server (127.0.0.1) --> TLS Error SEC_E_ALGORITHM_MISMATCH: "), std::string::npos)
            << program.Output();
    }
}

// A server with no certificate of its own makes one and logs its fingerprint, which is the
// one its clients see; each client's handshake is one line before its accept, and the
// plaintext is cut by the mode both ways.
TEST_F(TlsConsoleTest, AServerInEachModeServesTlsClientsWithACertificateItMade)
{
    struct Case {
        std::string Mode;
        std::string Sent;
        std::string Logged;
    } const cases[] = {
        {"normal", "ping", "Received: 'ping'\n"},
        {"prefixed", Wire("prefixed", "ping"), "Received entire datablock (8 Bytes): 'ping'\n"},
        {"telnet", "ping\r\n", "Received entire line: 'ping'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(StartServer(program, port, {}, c.Mode)) << program.Output() << program.Errors();
        const std::string listening = "Listening (127.0.0.1) on Port " + std::to_string(port) +
                                      " with TLS.... (waiting for FD_ACCEPT).\n";
        EXPECT_NE(program.Output().find(listening), std::string::npos) << program.Output();
        const std::string serving = LineWith(program.Output(), "TLS certificate");
        EXPECT_EQ(serving.rfind("TLS certificate (self-signed, made now, kept in memory only): CN=localhost, valid ", 0),
                  0u)
            << serving;

        ChildProcess client;
        const std::string reply = Wire(c.Mode, "hi");
        ASSERT_TRUE(TlsCertificates::StartPythonClient(client, port, c.Sent, reply.size(), "orderly"));
        std::string printed;
        const std::vector<std::string> first = PrintedLines(client, printed, 1);
        ASSERT_EQ(first.size(), 1u) << printed;
        EXPECT_TRUE(serving.ends_with(", SHA-256 " + first[0])) << serving << "\nthe client saw " << first[0];

        const uint32_t socket = program.AcceptedClient(0);
        ASSERT_NE(socket, 0u) << program.Output();
        char name[64];
        std::snprintf(name, sizeof name, "Client %X (127.0.0.1) --> ", socket);
        const std::string summary = LineWith(program.Output(), std::string(name) + "TLS ");
        EXPECT_EQ(summary.rfind(std::string(name) + "TLS TLSv1.3 TLS_", 0), 0u) << program.Output();
        EXPECT_TRUE(summary.ends_with(", ALPN none; no client certificate")) << summary;
        EXPECT_LT(program.Output().find(summary), program.Output().find(std::string(name) + "FD_ACCEPT"));

        EXPECT_TRUE(program.WaitForOutput(c.Logged)) << program.Output();
        ASSERT_TRUE(program.Type("hi\n"));
        const std::vector<std::string> all = PrintedLines(client, printed, 3);
        ASSERT_EQ(all.size(), 3u) << printed;
        EXPECT_EQ(all[1], TlsCertificates::Hex(reply));
        EXPECT_EQ(all[2], "orderly");
        EXPECT_TRUE(program.WaitForOutput(std::string(name) + "FD_CLOSE \n")) << program.Output();
        EXPECT_EQ(program.Output().find("TLS Error"), std::string::npos) << program.Output();
        ASSERT_TRUE(program.Type("/close\n"));
        EXPECT_EQ(program.Finish(), 0) << program.Output();
    }
}

// openssl s_client, as a user would try it: a line typed there arrives as a Telnet line, a
// line typed here arrives there.
TEST_F(TlsConsoleTest, OpensslsClientTalksToTheServer)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(StartServer(program, port, {}, "telnet")) << program.Output() << program.Errors();
    ChildProcess client;
    ASSERT_TRUE(client.Start("openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet"}));
    ASSERT_NE(program.AcceptedClient(0), 0u) << program.Output();
    ASSERT_TRUE(client.Write("hello over tls\n"));
    EXPECT_TRUE(program.WaitForOutput("Received entire line: 'hello over tls'\n")) << program.Output();
    ASSERT_TRUE(program.Type("and back\n"));
    std::string got;
    EXPECT_TRUE(WaitUntil([&] { return (got += client.ReadOutput()).find("and back") != std::string::npos; },
                          ConsoleProgram::Patience))
        << got;
    ASSERT_TRUE(program.Type("/close\n"));
    EXPECT_EQ(program.Finish(), 0) << program.Output();
}

// A certificate and key given are served, and their fingerprint logged; files that do not
// load stop the Listen with one line that names the file and OpenSSL's reason.
TEST_F(TlsConsoleTest, AServersOwnCertificateIsServedOrItsProblemNamed)
{
    {
        ConsoleProgram program;
        uint16_t port = 0;
        ASSERT_TRUE(StartServer(program, port, {"--tls-cert", Path("server.pem"), "--tls-key", Path("server.key")}))
            << program.Output() << program.Errors();
        const std::string serving = LineWith(program.Output(), "TLS certificate");
        EXPECT_EQ(serving, "TLS certificate: CN=localhost, issuer CN=Test CA, valid " +
                               serving.substr(serving.find(", valid ") + 8, serving.find(", SHA-256") -
                                                                                serving.find(", valid ") - 8) +
                               ", SHA-256 " + Certificates->Fingerprint("server.pem"));
        ChildProcess client;
        ASSERT_TRUE(TlsCertificates::StartPythonClient(client, port, "x", 0, "orderly"));
        std::string printed;
        const std::vector<std::string> lines = PrintedLines(client, printed, 1);
        ASSERT_FALSE(lines.empty()) << printed;
        EXPECT_EQ(lines[0], Certificates->Fingerprint("server.pem"));
        ASSERT_TRUE(program.Type("/close\n"));
        EXPECT_EQ(program.Finish(), 0);
    }
    struct Bad {
        std::string Certificate, Key;
    } const bad[] = {
        {Path("no-such.pem"), Path("server.key")},
        {Path("ca.cnf"), Path("server.key")},  // not PEM
        {Path("server.pem"), Path("other.key")},  // not its key
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.Certificate + " " + b.Key);
        ConsoleProgram program;
        ASSERT_TRUE(program.Start({"--port", std::to_string(FreePort()), "--bind", "127.0.0.1", "--listen", "--tls",
                                   "--tls-cert", b.Certificate, "--tls-key", b.Key}));
        EXPECT_EQ(program.Finish(), 1);
        const std::string line = LineWith(program.Output(), "TLS Error ");
        EXPECT_EQ(line.rfind("TLS Error SEC_E_INTERNAL_ERROR: ", 0), 0u) << program.Output();
        EXPECT_NE(program.Output().find("Listen Error SEC_E_INTERNAL_ERROR"), std::string::npos) << program.Output();
    }
}

// A server that asks for client certificates takes one its authority signed, and refuses a
// client without one in one line, serving on.
TEST_F(TlsConsoleTest, ClientCertificatesAreVerifiedWhenAsked)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(StartServer(program, port, {"--tls-verify-client", Path("ca.pem")})) << program.Output();
    {
        ChildProcess refused;
        ASSERT_TRUE(TlsCertificates::StartPythonClient(refused, port, "x", 1, "orderly"));
        EXPECT_TRUE(program.WaitForOutput(" --> TLS Error ")) << program.Output();
        EXPECT_EQ(program.Output().find("--> FD_ACCEPT"), std::string::npos) << program.Output();
    }
    ChildProcess accepted;
    ASSERT_TRUE(TlsCertificates::StartPythonClient(accepted, port, "ping", 0, "orderly", {Path("server.pem"), Path("server.key")}));
    EXPECT_TRUE(program.WaitForOutput("Received: 'ping'\n")) << program.Output();
    const std::string summary = LineWith(program.Output(), "--> TLS TLS");
    EXPECT_NE(summary.find("; certificate CN=localhost, issuer CN=Test CA, valid "), std::string::npos) << summary;
    EXPECT_TRUE(summary.ends_with("; verified")) << summary;
    ASSERT_TRUE(program.Type("/close\n"));
    EXPECT_EQ(program.Finish(), 0);
}

// Plain text where a ClientHello belongs, and a handshake that stops half way: one named
// line each for that client, and the server serves the next one as before.
TEST_F(TlsConsoleTest, ABadHandshakeIsOneLineAndTheServerServesOn)
{
    ConsoleProgram program;
    uint16_t port = 0;
    ASSERT_TRUE(StartServer(program, port, {"--tls-timeout", "1"})) << program.Output();
    {
        Fd plain = ConnectToLoopback(port);
        ASSERT_TRUE(SendAll(plain.Get(), "hello\r\n"));
        EXPECT_TRUE(program.WaitForOutput(" --> TLS Error ")) << program.Output();
    }
    Fd stalled = ConnectToLoopback(port);
    ASSERT_TRUE(SendAll(stalled.Get(), std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
    EXPECT_TRUE(program.WaitForOutput(" --> TLS Error ", 2)) << program.Output();
    const std::string output = program.Output();
    const size_t second = output.find(" --> TLS Error ", output.find(" --> TLS Error ") + 1);
    const size_t start = output.rfind('\n', second) + 1;
    const std::string line = output.substr(start, output.find('\n', second) - start);
    EXPECT_NE(line.find(" --> TLS Error WSAETIMEDOUT: "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("(handshake not finished within 1000 ms)")) << line;

    ChildProcess client;
    ASSERT_TRUE(TlsCertificates::StartPythonClient(client, port, "still here", 0, "orderly"));
    EXPECT_TRUE(program.WaitForOutput("Received: 'still here'\n")) << program.Output();
    EXPECT_EQ(program.Output().find("--> FD_ACCEPT"), program.Output().rfind("--> FD_ACCEPT")) << "one client accepted";
    ASSERT_TRUE(program.Type("/close\n"));
    EXPECT_EQ(program.Finish(), 0);
}

}  // namespace
