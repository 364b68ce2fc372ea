// The engine as a TLS client against real servers on 127.0.0.1: openssl s_server with
// certificates the suite makes (its own CA, a server certificate for localhost and
// 127.0.0.1, one for another name, an expired one, a self-signed one), and python3 servers
// for the close with and without close_notify and for plain text where the ServerHello
// belongs.
#include "engine/TcpSocket.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPeers.h"
#include "tests/support/TlsCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace TestPeers;

namespace {

// Each test gets its own Engine, Notes and DataReports. The tests that loop over several cases
// share them between the cases, so they have to leave the engine without connections and clear
// Notes before the next round.
class TlsClientTest : public TlsCertificates::WithCertificates<::testing::Test> {
protected:
    // openssl s_server with one of the certificates, for one connection.
    struct SServer : TlsCertificates::SServer {
        // Hides the base class's Start and passes it the suite's certificates, so a test gives
        // just the certificate's short name, such as "server" or "expired", and extra s_server
        // options.
        bool Start(const std::string& name, const std::vector<std::string>& options = {})
        {
            return TlsCertificates::SServer::Start(*Certificates, name, options);
        }
    };

    static uint16_t StartPython(ChildProcess& server, const std::string& mode)
    {
        return TlsCertificates::StartPythonServer(server, *Certificates, mode);
    }

    // Trusts the suite's own CA and leaves the other settings at their defaults. The tests change
    // single fields on the copy they get.
    TlsClientSettings Trusting() const
    {
        TlsClientSettings settings;
        settings.CaFile = Path("ca.pem");
        return settings;
    }

    // Processes until the connect's report (the handshake's end or failure), taking every
    // TLS note on the way. False when none comes in time.
    bool AwaitConnect(Report& connect)
    {
        // The notes are taken at each report, before the condition is checked, so those belonging
        // to the connect's own report are in Notes when this returns. Reports with data are
        // counted up to and including that one, which lets a test show that a failed handshake
        // delivered none.
        return ProcessUntil(Engine, [&](const Report& r) {
            TakeNotes();
            if (r.Events & FD_READ)
                ++DataReports;
            connect = r;
            return (r.Events & FD_CONNECT) != 0;
        });
    }

    // Connects to port on the loopback with settings and processes until the connect's
    // report, as AwaitConnect does.
    ::testing::AssertionResult Connect(uint16_t port, uint32_t waitTimeoutMs, int32_t idleSeconds,
                                       const TlsClientSettings& settings, Report& connect)
    {
        // ConnectTo gives refusals at once, but how the handshake ended comes later in a report.
        // Success of this helper means just that such a report came: a failed handshake also
        // counts, and the caller must check connect.Result.
        if (const uint32_t rc = Engine.ConnectTo(NetAddress::V4(Loopback()), port, waitTimeoutMs, idleSeconds, settings))
            return ::testing::AssertionFailure() << "ConnectTo gave " << rc;
        if (!AwaitConnect(connect))
            return ::testing::AssertionFailure() << "no report of the connect";
        return ::testing::AssertionSuccess();
    }

    // Appends to what earlier calls collected. A test that wants to count the notes of a later
    // phase clears Notes first.
    void TakeNotes()
    {
        std::vector<TlsNote> taken;
        Engine.TakeTlsNotes(taken);
        Notes.insert(Notes.end(), taken.begin(), taken.end());
    }

    // Reads until `wanted` bytes have come or the connection has closed.
    std::string ReceivePlaintext(size_t wanted, Report* close = nullptr)
    {
        // When close is given, wanted is not looked at and the loop runs until FD_CLOSE, which is
        // why such callers pass 0. If the time runs out first, the text so far is returned and the
        // caller's comparison has to notice.
        std::string text;
        ProcessUntil(Engine, [&](const Report& r) {
            TakeNotes();
            if ((r.Events & FD_READ) && r.RecvMemory != nullptr) {
                // Copied out before RemoveFront, which takes the bytes from the buffer so that the
                // next report does not bring them again.
                text.append(reinterpret_cast<const char*>(r.RecvMemory->Data()), r.RecvMemory->Length());
                r.RecvMemory->RemoveFront(r.RecvMemory->Length());
            }
            if ((r.Events & FD_CLOSE) && close != nullptr) {
                *close = r;
                return true;
            }
            return close == nullptr && text.size() >= wanted;
        });
        return text;
    }

    static std::string Fingerprint(const std::string& certificate) { return Certificates->Fingerprint(certificate); }

    TcpSocket Engine;
    std::vector<TlsNote> Notes;
    // Reports with FD_READ that AwaitConnect has seen; ReceivePlaintext does not add to it.
    int DataReports = 0;
};

TEST_F(TlsClientTest, HandshakesAndCarriesPlaintextBothWaysInEitherVersion)
{
    struct Case {
        const char* Option;
        const char* Protocol;
    };
    for (const Case& c : {Case{"-tls1_2", "TLSv1.2"}, Case{"-tls1_3", "TLSv1.3"}}) {
        SCOPED_TRACE(c.Protocol);
        SServer server;
        // The server knows x-test and http/1.1, the client offers h2 and http/1.1. Only http/1.1
        // is on both lists, so the summary must name it.
        ASSERT_TRUE(server.Start("server", {c.Option, "-alpn", "x-test,http/1.1"}));
        TlsClientSettings settings = Trusting();
        settings.Alpn = {"h2", "http/1.1"};
        Report connect;
        ASSERT_TRUE(Connect(server.Port, 500, 0, settings, connect));
        ASSERT_EQ(connect.Result, 0u);
        // Both events come in one report, so the caller may send straight away.
        EXPECT_EQ(connect.Events, uint32_t(FD_CONNECT | FD_WRITE));
        EXPECT_TRUE(Engine.GetState() & StateConnected);

        ASSERT_EQ(Notes.size(), 1u);
        // Refers into Notes, which ReceivePlaintext may enlarge through TakeNotes. Use it only
        // before that call.
        const TlsNote& summary = Notes[0];
        EXPECT_EQ(summary.What, TlsNote::Kind::Established);
        EXPECT_EQ(summary.Socket, connect.Socket);
        EXPECT_EQ(summary.Protocol, c.Protocol);
        EXPECT_FALSE(summary.Cipher.empty());
        EXPECT_EQ(summary.Alpn, "http/1.1");
        EXPECT_EQ(summary.Subject, "CN=localhost");
        EXPECT_EQ(summary.Issuer, "CN=Test CA");
        EXPECT_TRUE(summary.NotAfter.ends_with(" GMT")) << summary.NotAfter;
        EXPECT_EQ(summary.Sha256, Fingerprint("server.pem"));
        EXPECT_TRUE(summary.Verified);
        EXPECT_EQ(summary.VerifyText, "ok");

        const std::string toServer = "from the engine\n";
        const uint32_t sent = Engine.SendTo(connect.Socket, toServer.data(), uint32_t(toServer.size()));
        EXPECT_TRUE(sent == 0 || sent == WSAEWOULDBLOCK) << sent;
        EXPECT_TRUE(WaitUntil([&] {
            Process(Engine);  // a remainder goes out on write events
            return server.Received().find(toServer) != std::string::npos;
        })) << server.Received();
        // Position 0 means that nothing came out ahead of the text.
        EXPECT_EQ(server.Received().find(toServer), 0u) << "plaintext, once";

        const std::string toEngine = "from s_server\n";
        // What is written to s_server's standard input goes to its peer as application data.
        ASSERT_TRUE(server.Process.Write(toEngine));
        EXPECT_EQ(ReceivePlaintext(toEngine.size()), toEngine);
        // The next round connects with the same engine, so this connection has to be gone first.
        EXPECT_EQ(Engine.Close(), 0u);
        Notes.clear();
    }
}

TEST_F(TlsClientTest, BigBlocksGoOutWholeThroughWriteEvents)
{
    SServer server;
    ASSERT_TRUE(server.Start("server"));
    // A short wait: s_server stops reading while its output waits for this test to read it.
    Report connect;
    ASSERT_TRUE(Connect(server.Port, 20, 0, Trusting(), connect));
    ASSERT_EQ(connect.Result, 0u);
    // More than the socket's buffers take at once, however far the system lets them grow
    // (4 MiB to send and 6 MiB to receive by default): the rest waits for write events, and
    // a block offered meanwhile is refused whole.
    std::string block(32 << 20, 'x');
    for (size_t i = 0; i < block.size(); i += 1000)
        block[i] = '\n';
    // The block has 32 MiB. Even with the 10 MiB that the buffers named above can hold together,
    // some 22 MiB must wait, so the result cannot be 0.
    ASSERT_EQ(Engine.SendTo(connect.Socket, block.data(), uint32_t(block.size())), WSAEWOULDBLOCK);
    bool pending = false;
    EXPECT_EQ(Engine.GetSendPending(connect.Socket, pending), 0u);
    EXPECT_TRUE(pending);
    // A single byte is refused as well: what counts is that a remainder waits, not how much is
    // offered.
    EXPECT_EQ(Engine.SendTo(connect.Socket, "y", 1), WSA_IO_PENDING);
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Each round does both halves of the work: Process sends more of the remainder, and
            // Received takes the server's output so that it goes on reading.
            Process(Engine);
            return server.Received().size() >= block.size();
        },
        std::chrono::seconds(60)))
        << server.Received().size();
    // Compared inside EXPECT_TRUE, so a mismatch does not print two blocks of 32 MiB.
    EXPECT_TRUE(server.Received() == block) << "every byte, in order, once";
    EXPECT_EQ(Engine.GetSendPending(connect.Socket, pending), 0u);
    EXPECT_FALSE(pending);
}

TEST_F(TlsClientTest, AFailedVerificationIsOneNamedErrorAndNoData)
{
    struct Case {
        const char* Certificate;
        const char* ServerName;  // empty: the address is checked
        uint32_t Error;
        const char* Reason;
    };
    // The self-signed certificate fails on its chain. "other" and "server" are issued by the
    // trusted CA and fail on the name or address asked for, and "expired" carries the right name
    // but is past its date. Each cause has to keep its own error and reason.
    const Case cases[] = {
        {"self", "", SEC_E_UNTRUSTED_ROOT, "certificate verify failed: self-signed certificate"},
        {"other", "localhost", SEC_E_WRONG_PRINCIPAL, "certificate verify failed: hostname mismatch"},
        {"other", "", SEC_E_WRONG_PRINCIPAL, "certificate verify failed: IP address mismatch"},
        {"server", "wrong.example", SEC_E_WRONG_PRINCIPAL, "certificate verify failed: hostname mismatch"},
        {"expired", "localhost", SEC_E_CERT_EXPIRED, "certificate verify failed: certificate has expired"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Certificate) + " for '" + c.ServerName + "'");
        SServer server;
        ASSERT_TRUE(server.Start(c.Certificate));
        TlsClientSettings settings = Trusting();
        settings.ServerName = c.ServerName;
        Report connect;
        ASSERT_TRUE(Connect(server.Port, 500, 0, settings, connect));
        EXPECT_EQ(connect.Result, c.Error);
        // FD_WRITE is missing here, unlike after a good handshake: there is nothing to send on.
        EXPECT_EQ(connect.Events, uint32_t(FD_CONNECT));
        // The report still names the handle although its entry has already gone, as the count of 0
        // below shows.
        EXPECT_NE(connect.Socket, 0u);
        EXPECT_EQ(DataReports, 0);
        ASSERT_EQ(Notes.size(), 1u);
        EXPECT_EQ(Notes[0].What, TlsNote::Kind::Failed);
        EXPECT_EQ(Notes[0].Error, c.Error);
        EXPECT_EQ(Notes[0].Reason, c.Reason);
        // No further Process call is needed: a failed handshake removes the entry along with its
        // report, whereas a connection closed after a good handshake keeps its entry until the
        // next call.
        EXPECT_EQ(Engine.GetSocketCount(), 0u);
        EXPECT_FALSE(Engine.GetState() & StateConnected);
        EXPECT_EQ(Engine.SendTo(connect.Socket, "x", 1), WSAENOTCONN);
        EXPECT_EQ(server.Received(), "");
        Notes.clear();
    }
}

TEST_F(TlsClientTest, AcceptAnyCertificateConnectsAndReportsTheFailedVerification)
{
    SServer server;
    ASSERT_TRUE(server.Start("self"));
    TlsClientSettings settings = Trusting();
    // The certificate is still checked; a failure no longer ends the handshake and is passed on in
    // the note instead.
    settings.AcceptAnyCertificate = true;
    Report connect;
    ASSERT_TRUE(Connect(server.Port, 500, 0, settings, connect));
    ASSERT_EQ(connect.Result, 0u);
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].What, TlsNote::Kind::Established);
    EXPECT_FALSE(Notes[0].Verified);
    EXPECT_NE(Notes[0].VerifyResult, 0);
    EXPECT_EQ(Notes[0].VerifyText, "self-signed certificate");
    EXPECT_EQ(Notes[0].Subject, "CN=localhost");
    // Subject and issuer are the same, as they must be for a self-signed certificate.
    EXPECT_EQ(Notes[0].Issuer, "CN=localhost");
    ASSERT_TRUE(server.Process.Write("still served\n"));
    EXPECT_EQ(ReceivePlaintext(13), "still served\n");
}

TEST_F(TlsClientTest, AHostNameIsSentAndChecked)
{
    SServer server;
    ASSERT_TRUE(server.Start("other", {"-servername", "localhost", "-cert2", Path("server.pem"), "-key2",
                                       Path("server.key")}));
    // s_server answers a ClientHello naming localhost with server.pem, any other with
    // other.pem: the handshake verifies only if the name went out as SNI.
    ASSERT_EQ(Engine.ConnectToHost("localhost", server.Port, AddressFamilies::V4Only, 500, 0, Trusting()), 0u);
    Report connect;
    ASSERT_TRUE(AwaitConnect(connect));
    ASSERT_EQ(connect.Result, 0u);
    ASSERT_FALSE(Notes.empty());
    // This is the subject of server.pem, the certificate s_server keeps for clients that name
    // localhost. Together with Verified it shows that the name was both sent and checked.
    EXPECT_EQ(Notes.back().Subject, "CN=localhost");
    EXPECT_TRUE(Notes.back().Verified);
}

TEST_F(TlsClientTest, TheServersCloseNotifyIsAnOrderlyCloseAndACutIsNot)
{
    struct Case {
        const char* Mode;
        uint32_t Error;
    };
    // The two servers send the same text and differ in how they end: "notify" sends close_notify
    // first, "cut" does not. Without it the receiver cannot tell a complete stream from a
    // truncated one, hence the error.
    for (const Case& c : {Case{"notify", 0}, Case{"cut", SEC_E_INCOMPLETE_MESSAGE}}) {
        SCOPED_TRACE(c.Mode);
        ChildProcess python;
        const uint16_t port = StartPython(python, c.Mode);
        ASSERT_NE(port, 0);
        Report connect;
        ASSERT_TRUE(Connect(port, 500, 0, Trusting(), connect));
        ASSERT_EQ(connect.Result, 0u);
        // Drops the note of the finished handshake, so that the counts below cover the close
        // alone.
        Notes.clear();
        Report close;
        std::string data;
        // The server's text may arrive together with the end of the handshake. It is then in the
        // connect's own report, which AwaitConnect hands over without taking the data.
        if (connect.Events & FD_READ)
            data.assign(reinterpret_cast<const char*>(connect.RecvMemory->Data()), connect.RecvMemory->Length());
        data += ReceivePlaintext(0, &close);
        EXPECT_EQ(data, "bye\n") << "everything before the close";
        EXPECT_TRUE(close.Events & FD_CLOSE);
        EXPECT_EQ(close.Result, c.Error);
        if (c.Error != 0) {
            ASSERT_EQ(Notes.size(), 1u);
            EXPECT_EQ(Notes[0].Reason, "unexpected eof while reading");
        } else {
            EXPECT_TRUE(Notes.empty());
            // Ours went back: python's unwrap() waits for it before the process ends.
            EXPECT_TRUE(python.WaitForFinished(std::chrono::seconds(10)));
            EXPECT_EQ(python.ExitCode(), 0) << python.ReadErrors();
        }
        // A closed connection stays in the table until the next call, so one more is made before
        // counting.
        Process(Engine);  // the closed entry goes
        EXPECT_EQ(Engine.GetSocketCount(), 0u);
        Notes.clear();
    }
}

TEST_F(TlsClientTest, AServerThatNeverAnswersEndsTheHandshakeAtItsLimit)
{
    uint16_t port = 0;
    // Connections to this listener succeed, but nothing is ever written to them, so the handshake
    // waits for a ServerHello that does not come.
    Fd listener = ListenOnLoopback(port);
    ASSERT_TRUE(listener);
    TlsClientSettings settings = Trusting();
    settings.HandshakeLimitMs = 300;
    // The wait's own time-out is longer: the limit must wake the loop itself.
    ASSERT_EQ(Engine.ConnectTo(NetAddress::V4(Loopback()), port, 60000, 0, settings), 0u);
    Fd accepted;
    // Accepts on its own thread, as this one is about to wait in the engine. The join below must
    // come before accepted is used.
    std::thread acceptor([&] { accepted = AcceptOne(listener); });
    Report connect;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(AwaitConnect(connect));
    acceptor.join();
    // The bound lies between the handshake's limit of 300 ms and the wait's 60 seconds. Staying
    // below it proves that the limit ended the wait, with plenty of room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(connect.Result, WSAETIMEDOUT);
    EXPECT_EQ(connect.Events, uint32_t(FD_CONNECT));
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].Reason, "handshake not finished within 300 ms");
    EXPECT_EQ(Engine.GetSocketCount(), 0u);
    const auto ended = [&] {  // the ClientHello, then the end of the engine's stream
        char chunk[4096];
        ssize_t n;
        // Reads off the ClientHello without blocking. A result of -1 means that nothing is there
        // yet and WaitUntil asks again; 0 is the end of the stream.
        while ((n = recv(accepted.Get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
        }
        return n == 0;
    };
    EXPECT_TRUE(WaitUntil(ended)) << "the engine's end is closed";
}

TEST_F(TlsClientTest, PlainTextWhereTheServerHelloBelongsFails)
{
    ChildProcess python;
    const uint16_t port = StartPython(python, "hello");
    ASSERT_NE(port, 0);
    Report connect;
    ASSERT_TRUE(Connect(port, 500, 0, Trusting(), connect));
    // The text is read as a TLS record and does not fit, so the handshake fails at once and does
    // not run until its time limit.
    EXPECT_EQ(connect.Result, SEC_E_ILLEGAL_MESSAGE);
    EXPECT_EQ(connect.Events, uint32_t(FD_CONNECT));
    EXPECT_EQ(DataReports, 0) << "nothing of the text is data";
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].Reason, "wrong version number");
}

TEST_F(TlsClientTest, SettingsThatCannotWorkAreRefusedAtTheConnect)
{
    TlsClientSettings missingCa;
    missingCa.CaFile = Path("no-such.pem");
    // No server is started in this test: the settings are refused by ConnectTo itself, and the
    // error is its return value, not a report. The cause, with the file's name, is left in a note.
    EXPECT_EQ(Engine.ConnectTo(NetAddress::V4(Loopback()), 443, 500, 0, missingCa), SEC_E_INTERNAL_ERROR);
    TakeNotes();
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].What, TlsNote::Kind::Failed);
    EXPECT_NE(Notes[0].Reason.find("no-such.pem"), std::string::npos) << Notes[0].Reason;
    TlsClientSettings emptyAlpn = Trusting();
    emptyAlpn.Alpn = {""};
    // A faulty setting gets the code for a bad parameter, different from that of a CA file that
    // could not be loaded. Neither attempt leaves an entry in the table.
    EXPECT_EQ(Engine.ConnectTo(NetAddress::V4(Loopback()), 443, 500, 0, emptyAlpn), WSA_INVALID_PARAMETER);
    EXPECT_EQ(Engine.GetSocketCount(), 0u);
}

TEST_F(TlsClientTest, SendsFromAnotherThreadMeetTheLoopUnderTheLock)
{
    SServer server;
    ASSERT_TRUE(server.Start("server"));
    Report connect;
    // The wait of 20 ms also bounds how long the loop thread takes to see the stop flag.
    ASSERT_TRUE(Connect(server.Port, 20, 0, Trusting(), connect));
    ASSERT_EQ(connect.Result, 0u);
    std::atomic<bool> stop{false};
    // This thread calls just Process and leaves Notes alone, since the fixture's members have no
    // lock of their own.
    std::thread loop([&] {
        while (!stop.load())
            Process(Engine);
    });
    // Blocks big enough to leave remainders, each offered again while the last one waits.
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        // The number in front tells apart blocks whose letters repeat: 0 and 26 are both made of
        // 'a'. Each block has a little over 100000 bytes, 100003 for the first, which makes about
        // 4 MB for all 40.
        const std::string block = std::to_string(i) + ":" + std::string(100000, char('a' + i % 26)) + "\n";
        uint32_t result = 0;
        const bool taken = WaitUntil([&] {
            server.Received();  // s_server stops reading while its output waits
            result = Engine.SendTo(connect.Socket, block.data(), uint32_t(block.size()));
            // WSAEWOULDBLOCK ends the retries just as 0 does, because the block has been taken by
            // then. Offering it once more would put it into the stream twice.
            return result != WSA_IO_PENDING;
        });
        ASSERT_TRUE(taken);
        ASSERT_TRUE(result == 0 || result == WSAEWOULDBLOCK) << result;
        expected += block;
    }
    EXPECT_TRUE(WaitUntil([&] { return server.Received().size() >= expected.size(); }, std::chrono::seconds(60)));
    // Set after the wait for the last byte: the remainders go out through the loop's Process
    // calls, so stopping it earlier could leave some unsent.
    stop = true;
    loop.join();
    EXPECT_TRUE(server.Received() == expected) << "every block whole, in order";
}

TEST_F(TlsClientTest, CloseSendsCloseNotify)
{
    ChildProcess python;
    const uint16_t port = StartPython(python, "read");
    ASSERT_NE(port, 0);
    Report connect;
    ASSERT_TRUE(Connect(port, 500, 0, Trusting(), connect));
    ASSERT_EQ(connect.Result, 0u);
    // No Process call follows, so close_notify has to go out within Close itself.
    EXPECT_EQ(Engine.Close(), 0u);
    ASSERT_TRUE(python.WaitForFinished(std::chrono::seconds(10)));
    EXPECT_EQ(python.ExitCode(), 0) << python.ReadErrors();
    EXPECT_EQ(python.ReadOutput(), "orderly\n");
}

// The idle limit ends a TLS connection as it ends a plain one, with our close_notify first.
TEST_F(TlsClientTest, TheIdleLimitSendsCloseNotifyAndReportsTheTimeOut)
{
    ChildProcess python;
    const uint16_t port = StartPython(python, "read");
    ASSERT_NE(port, 0);
    Report connect;
    // The 1 is the idle limit in seconds; the other tests pass 0 here. Nothing is sent by either
    // side after the handshake, so the limit is reached.
    ASSERT_TRUE(Connect(port, 500, 1, Trusting(), connect));
    ASSERT_EQ(connect.Result, 0u);
    Report close;
    ReceivePlaintext(0, &close);
    // Masked to these two bits, the comparison requires both of them and ignores any other event
    // in the same report.
    EXPECT_EQ(close.Events & (FD_CLOSE | FD_TIMEOUT), FD_CLOSE | FD_TIMEOUT);
    // The time-out is told by its event bit alone; the result stays 0.
    EXPECT_EQ(close.Result, 0u);
    ASSERT_TRUE(python.WaitForFinished(std::chrono::seconds(10)));
    EXPECT_EQ(python.ExitCode(), 0) << python.ReadErrors();
    EXPECT_EQ(python.ReadOutput(), "orderly\n");
}

TEST_F(TlsClientTest, TheLowestVersionAskedForIsKept)
{
    SServer server;
    ASSERT_TRUE(server.Start("server", {"-tls1_2"}));
    TlsClientSettings settings = Trusting();
    // The server speaks nothing above TLS 1.2 and the client accepts nothing below 1.3, so they
    // share no version and the handshake must fail, not fall back.
    settings.MinimumVersion = TlsVersion::Tls13;
    Report connect;
    ASSERT_TRUE(Connect(server.Port, 500, 0, settings, connect));
    EXPECT_EQ(connect.Result, SEC_E_ALGORITHM_MISMATCH);
    EXPECT_EQ(connect.Events, uint32_t(FD_CONNECT));
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].Reason, "tlsv1 alert protocol version");  // the server's refusal
}

// A TLS 1.2 server that asks to renegotiate is refused, and the connection ends named.
TEST_F(TlsClientTest, AServersRenegotiationIsRefusedAndEndsTheConnection)
{
    // Without -quiet, which would take the command as data.
    ChildProcess server;
    const uint16_t port = FreePort();
    ASSERT_TRUE(server.Start("openssl", {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                         Path("server.pem"), "-key", Path("server.key"), "-naccept", "1", "-tls1_2"}));
    // This server is started without the fixture's SServer, so the test itself must wait until the
    // port is open before it connects.
    ASSERT_TRUE(WaitUntil([&] { return ListensOn(port); }));
    Report connect;
    ASSERT_TRUE(Connect(port, 20, 0, Trusting(), connect));
    ASSERT_EQ(connect.Result, 0u);
    Notes.clear();
    ASSERT_TRUE(server.Write("r\n"));  // s_server's command to renegotiate
    Report failed;
    ASSERT_TRUE(ProcessUntil(Engine, [&](const Report& r) {
        TakeNotes();
        failed = r;
        // Passes over ordinary events and the time-outs of the 20 ms wait, and stops at the first
        // real error.
        return r.Result != 0 && r.Result != ERROR_TIMEOUT;
    }));
    EXPECT_EQ(failed.Result, SEC_E_ILLEGAL_MESSAGE);
    EXPECT_EQ(failed.Socket, connect.Socket);
    ASSERT_EQ(Notes.size(), 1u);
    EXPECT_EQ(Notes[0].Reason, "no renegotiation");
    // The note names the server's end of the connection, by the port s_server was told to listen
    // on.
    EXPECT_EQ(Notes[0].Peer.Port, port);
    // The entry goes together with the report of the error, as after a failed handshake, without
    // waiting for another call.
    EXPECT_EQ(Engine.GetSocketCount(), 0u);
}

}  // namespace
