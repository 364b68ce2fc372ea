#pragma once
// One TLS connection, a client's or a server's, over one of the engine's sockets: its handshake, the plaintext
// both ways and its close. This folder alone includes OpenSSL; its types are only named
// here.
//
// OpenSSL works on two memory BIOs, not on the descriptor (SSL_set_fd): the ciphertext
// moves through Platform::ReceiveSome and SendSome, so the socket calls stay in
// engine/platform, the platform's event record sees every receive and send as it does for
// a plain connection (its FD_READ while bytes wait, its write arm after a send that could
// not go), and SSL_ERROR_WANT_READ is simply "wait for the next FD_READ". Ciphertext that
// the socket does not take at once is kept here and goes out on the next write events.
//
// Every call returns 0 or an error code of engine/ErrorTable.h; a failure's OpenSSL text is
// in Reason(). Guarded by the engine's lock, as the rest of the connection is.

#include "engine/NetAddress.h"
#include "engine/TlsSettings.h"
#include "engine/EngineTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MemoryBuffer;
class TlsContext;
struct SocketEvent;
struct ssl_st;

class TlsSession {
public:
    // A client session of the context for the server at `server` (the address checked
    // when no name is), or for `name` when it is not empty: SNI and the name checked. 87
    // for a name with a NUL in it; SEC_E_INTERNAL_ERROR, with the reason, when OpenSSL
    // cannot make it. The session keeps what it needs of the context.
    static uint32_t StartClient(const TlsContext& context, const NetAddress& server, std::string_view name,
                                std::unique_ptr<TlsSession>& session, std::string& reason);
    // A server session of the context for one accepted client; it keeps the context.
    static uint32_t StartServer(const std::shared_ptr<const TlsContext>& context, std::unique_ptr<TlsSession>& session,
                                std::string& reason);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Reads what the socket has into the session (scratch is the engine's receive
    // scratch); 0 bytes moved and 0 at the peer's end of stream.
    uint32_t Receive(SocketEvent& event, uint8_t* scratch, uint32_t size, uint32_t& received);
    // Runs the handshake as far as what has arrived takes it and sends what it wrote.
    // 0 while it waits for the peer, with Established() once it has finished.
    uint32_t Handshake(SocketEvent& event);
    // The peer's stream has ended without more bytes: a handshake or read that waits fails.
    void EndOfInput();
    // All the plaintext the received records hold, appended to memory. A close_notify read
    // sets CloseNotified().
    uint32_t Read(SocketEvent& event, MemoryBuffer& memory, uint8_t* scratch, uint32_t size, uint32_t& bytes);
    // Hands data[done, length) to TLS while the socket takes the ciphertext: 10035 with done
    // short of length (or with ciphertext left) when it takes no more now.
    uint32_t Send(SocketEvent& event, const uint8_t* data, uint32_t& done, uint32_t length);
    // Sends the ciphertext kept back; 10035 while some is left.
    uint32_t Flush(SocketEvent& event);
    bool HasUnsentCiphertext() const { return Unsent.size() > UnsentDone; }
    // Our close_notify, as far as the socket takes it now; nothing waits for the peer's.
    void SendCloseNotify(SocketEvent& event);

    bool Established() const { return Done; }
    bool IsServer() const { return Server != nullptr; }
    bool CloseNotified() const { return PeerClosed; }
    const std::string& Reason() const { return FailureText; }
    uint32_t HandshakeLimitMs() const { return LimitMs; }
    // The established connection's summary, for the socket and peer given.
    TlsNote Summary(SocketHandle socket, const NetAddress& peer) const;
    // OpenSSL has refused the peer's renegotiation: the next Read ends the connection.
    void NoteRenegotiationRefused() { RenegotiationRefused = true; }

private:
    TlsSession() = default;
    static uint32_t Make(struct ssl_ctx_st* context, std::unique_ptr<TlsSession>& session, std::string& reason);
    // The code and text of the failed call whose SSL_get_error result is sslError.
    uint32_t Failure(int sslError);
    // Ciphertext the peer's messages may leave waiting for the socket before the
    // connection fails: far more than any reply needs, while a block's own wait is one
    // record.
    static constexpr size_t MaxRepliesWaiting = size_t(1) << 20;
    // The most plaintext one record carries.
    static constexpr uint32_t MaxRecordPlaintext = 16384;
    // What Unsent and each memory BIO may keep allocated once emptied: an idle connection
    // holds no buffer of its biggest burst (SSL_MODE_RELEASE_BUFFERS does the same for
    // OpenSSL's own record buffers).
    static constexpr size_t KeptBufferCapacity = 4096;
    // Swaps an emptied big BIO for a fresh one.
    void GiveBackBuffers();
    // Moves what OpenSSL has written into Unsent.
    void CollectOutput();

    ssl_st* Ssl = nullptr;  // owns both BIOs
    struct bio_st* Input = nullptr;
    struct bio_st* Output = nullptr;
    std::vector<uint8_t> Unsent;
    size_t UnsentDone = 0;
    bool Done = false;
    bool PeerClosed = false;
    bool RenegotiationRefused = false;
    std::shared_ptr<const TlsContext> Server;  // a server session's context: its ALPN list lives there
    uint32_t LimitMs = 0;
    std::string FailureText;
};
