// The display text of an event report's bits.
#include "engine/TcpSocket.h"

#include <cstring>
#include <string.h>

void TcpSocket::FormatEvents(uint32_t events, char* text)
{
    // The output follows this table's order, not the numeric order of the bits. The eleven names
    // with their blanks add up to 136 characters, which with the terminator fills the caller's 137
    // bytes exactly, so a new or longer name needs a bigger buffer.
    static constexpr struct {
        uint32_t Bit;
        const char* Name;
    } Names[] = {
        {FD_ACCEPT, "FD_ACCEPT "}, {FD_CONNECT, "FD_CONNECT "}, {FD_CLOSE, "FD_CLOSE "},
        {FD_TIMEOUT, "FD_TIMEOUT "}, {FD_READ, "FD_READ "}, {FD_WRITE, "FD_WRITE "},
        {FD_OOB, "FD_OOB "}, {FD_QOS, "FD_QOS "}, {FD_GROUP_QOS, "FD_GROUP_QOS "},
        {FD_ROUTING_INTERFACE_CHANGE, "FD_ROUTING_INTERFACE_CHANGE "},
        {FD_ADDRESS_LIST_CHANGE, "FD_ADDRESS_LIST_CHANGE "},
    };
    if (events == 0) {
        std::strcpy(text, "----");
        return;
    }
    // A mask made up only of bits missing from the table ends as an empty string, not as dashes.
    char* end = text;
    for (const auto& name : Names)
        if (events & name.Bit)
            end = stpcpy(end, name.Name);
    *end = '\0';
}
