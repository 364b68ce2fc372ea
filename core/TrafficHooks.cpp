// Where the core tells its traffic observers (TrafficObserver.h) what happened.
#include "core/NetworkCore.h"

#include "engine/MemoryBuffer.h"

void NetworkCore::TellTrafficBegan(bool server, std::string address, uint16_t port)
{
    if (Observers.empty())
        return;
    const TrafficStart start{server, FramingText(CurrentFraming()), std::move(address), port};
    for (TrafficObserver* observer : Observers)
        observer->Began(start);
}

void NetworkCore::TellTraffic(uint32_t events, uint32_t rc, uint32_t socket, const NetAddress& peer,
                              const MemoryBuffer* memory, uint32_t bytesReceived)
{
    if (Observers.empty() || socket == 0)
        return;
    // In the order they happened: a report may hold a connection's start, a read and its end.
    const bool opened = (events & (FD_ACCEPT | FD_CONNECT)) && rc == 0;
    const bool read = (events & FD_READ) && memory != nullptr && bytesReceived != 0 && memory->Length() >= bytesReceived;
    const bool closed = (events & FD_CLOSE) || rc != 0;
    for (TrafficObserver* observer : Observers) {
        if (opened)
            observer->Opened(socket, peer, (events & FD_ACCEPT) != 0);
        if (read)
            observer->Received(socket, memory->Data() + (memory->Length() - bytesReceived), bytesReceived);
        if (closed)
            observer->Closed(socket, rc);
    }
}
