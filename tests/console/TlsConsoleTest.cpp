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

std::string Wire(const std::string& mode, const std::string& text)
{
    if (mode != "prefixed")
        return text;
    const uint32_t size = uint32_t(text.size() + 4);
    return std::string{char(size), char(size >> 8), char(size >> 16), char(size >> 24)} + text;
}

class TlsConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Certificates = new TlsCertificates::Folder;
        ASSERT_TRUE(Certificates->Made()) << Certificates->ToolOutput();
    }
    static void TearDownTestSuite()
    {
        delete Certificates;
        Certificates = nullptr;
    }
    static std::string Path(const std::string& name) { return Certificates->Path(name); }

    // The program as a client of port, with --tls and the options given.
    static bool StartClient(ConsoleProgram& program, uint16_t port, const std::vector<std::string>& options,
                            const std::string& mode = "normal")
    {
        std::vector<std::string> arguments = {"--mode", mode, "--connect", "127.0.0.1", "--port", std::to_string(port),
                                              "--tls"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return program.Start(arguments);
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

    static inline TlsCertificates::Folder* Certificates = nullptr;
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
        EXPECT_LT(program.Output().find(summary), program.Output().find("FD_CONNECT")) << "the handshake, then the event";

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

}  // namespace
