// Listens on the port given, prints every event the engine reports and sends whatever a
// client sends back to that client.  Usage: echo PORT
#include "engine/TcpSocket.h"

#include <cstdio>
#include <cstdlib>

namespace {

void PrintError(const char* what, uint32_t error)
{
    char text[256];
    if (!ExplainError(error, text, sizeof text))
        text[0] = '\0';
    std::printf("%s: error %u %s\n", what, error, text);
}

}  // namespace

int main(int argc, char** argv)
{
    char* end = nullptr;
    const unsigned long port = argc == 2 ? std::strtoul(argv[1], &end, 10) : 0;
    if (argc != 2 || *argv[1] == '\0' || *end != '\0' || port > 65535) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    TcpSocket engine;
    // Every local address of both families (::, one dual-stack socket), no wait time-out,
    // no idle limit.
    if (const uint32_t error = engine.Listen(NetAddress::V6({}), uint16_t(port), TcpSocket::InfiniteWait, 0)) {
        PrintError("Listen", error);
        return 1;
    }
    std::printf("Listening on port %lu\n", port);
    std::fflush(stdout);
    for (;;) {
        uint32_t events = 0, received = 0, sent = 0;
        NetAddress peer;
        SocketHandle socket = 0;
        MemoryBuffer* memory = nullptr;
        const uint32_t error = engine.ProcessEvents(events, peer, socket, memory, received, sent);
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
