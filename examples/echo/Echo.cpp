// Listens on the port given, prints every event the engine reports and sends whatever a
// client sends back to that client.  Usage: echo [--tls [CERT KEY]] PORT
// With --tls it serves TLS: with the certificate and key files given (PEM), or with a
// self-signed certificate made at the start, whose fingerprint it prints for the clients
// to check.
#include "engine/TcpSocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void PrintError(const char* what, uint32_t error)
{
    char text[256];
    if (!ExplainError(error, text, sizeof text))
        text[0] = '\0';
    std::printf("%s: error %u %s\n", what, error, text);
}

// What TLS has done since the last call: the certificate served, each handshake, each failure.
void PrintTlsNotes(TcpSocket& engine)
{
    std::vector<TlsNote> notes;
    engine.TakeTlsNotes(notes);
    for (const TlsNote& note : notes) {
        switch (note.What) {
        case TlsNote::Kind::Serving:
            std::printf("Certificate %s%s, valid until %s\nSHA-256 fingerprint %s\n", note.Subject.c_str(),
                        note.SelfSigned ? " (self-signed)" : "", note.NotAfter.c_str(), note.Sha256.c_str());
            break;
        case TlsNote::Kind::Established:
            std::printf("Client %X (%s) TLS %s %s%s%s\n", note.Socket, FormatAddressWithPort(note.Peer).c_str(),
                        note.Protocol.c_str(), note.Cipher.c_str(), note.Alpn.empty() ? "" : " ALPN ",
                        note.Alpn.c_str());
            break;
        case TlsNote::Kind::Failed: {
            char text[256];
            if (!ExplainError(note.Error, text, sizeof text))
                text[0] = '\0';
            if (note.Socket == 0)  // the set-up's own failure
                std::printf("TLS failed: %s (%s)\n", text, note.Reason.c_str());
            else
                std::printf("Client %X (%s) TLS failed: %s (%s)\n", note.Socket,
                            FormatAddressWithPort(note.Peer).c_str(), text, note.Reason.c_str());
            break;
        }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool tls = argc >= 3 && std::strcmp(argv[1], "--tls") == 0;
    const int files = tls && argc == 5 ? 2 : 0;
    char* end = nullptr;
    const char* portText = argv[argc - 1];
    const unsigned long port = argc >= 2 ? std::strtoul(portText, &end, 10) : 0;
    if (argc != (tls ? 3 + files : 2) || *portText == '\0' || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "usage: %s [--tls [CERT KEY]] PORT\n", argv[0]);
        return 2;
    }
    TcpSocket engine;
    // Every local address of both families (::, one dual-stack socket), no wait time-out,
    // no idle limit.
    uint32_t listened = 0;
    if (tls) {
        TlsServerSettings settings;
        if (files != 0) {
            settings.CertificateFile = argv[2];
            settings.KeyFile = argv[3];
        }
        listened = engine.Listen(NetAddress::V6({}), uint16_t(port), TcpSocket::InfiniteWait, 0, AddressFamilies::Both,
                                 settings);
        PrintTlsNotes(engine);
    } else {
        listened = engine.Listen(NetAddress::V6({}), uint16_t(port), TcpSocket::InfiniteWait, 0);
    }
    if (listened != 0) {
        PrintError("Listen", listened);
        return 1;
    }
    std::printf("Listening on port %lu%s\n", port, tls ? " (TLS)" : "");
    std::fflush(stdout);
    for (;;) {
        uint32_t events = 0, received = 0, sent = 0;
        NetAddress peer;
        SocketHandle socket = 0;
        MemoryBuffer* memory = nullptr;
        const uint32_t error = engine.ProcessEvents(events, peer, socket, memory, received, sent);
        PrintTlsNotes(engine);
        if (events != 0) {
            char names[137];
            TcpSocket::FormatEvents(events, names);
            // An IPv4 client shows as one ("127.0.0.1:40000"), an IPv6 one as "[::1]:40000".
            std::printf("Client %X (%s) --> %s(%u received, %u sent)\n", socket, FormatAddressWithPort(peer).c_str(),
                        names, received, sent);
        }
        // The receive memory holds what has arrived and not yet been taken.
        if ((events & FD_READ) && memory != nullptr && memory->Length() > 0) {
            if (const uint32_t sendError = engine.SendTo(socket, memory->Data(), memory->Length()))
                PrintError("SendTo", sendError);
            memory->RemoveFront(memory->Length());
        }
        if (error != 0) {
            PrintError("ProcessEvents", error);
            // An error of one client's connection has ended that connection alone; one of the
            // listener's ends the server, unless it is a shortage the engine waits out.
            const bool listener = socket == 0 || (events & FD_ACCEPT) != 0;
            if (error == WSAENOTCONN || (listener && !IsResourceShortage(error)))
                return 1;
        }
        std::fflush(stdout);
    }
}
