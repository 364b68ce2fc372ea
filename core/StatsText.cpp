#include "core/StatsText.h"

#include "engine/NetAddress.h"

#include <cstdio>

std::string DurationText(uint64_t ms)
{
    char text[48];
    if (ms < 1000)
        std::snprintf(text, sizeof text, "%u ms", unsigned(ms));
    else if (ms < 60000)
        std::snprintf(text, sizeof text, "%.1f s", double(ms / 100) / 10);
    else if (ms < 3600000)
        std::snprintf(text, sizeof text, "%u min %02u s", unsigned(ms / 60000), unsigned(ms / 1000 % 60));
    else
        std::snprintf(text, sizeof text, "%llu h %02u min", static_cast<unsigned long long>(ms / 3600000),
                      unsigned(ms / 60000 % 60));
    return text;
}

namespace {

std::string Counted(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string StatsLine(const ConnectionStats& row)
{
    char peer[96];
    const std::string address = FormatAddressWithPort(row.Listed.Peer);
    if (row.PeerIsClient)
        std::snprintf(peer, sizeof peer, "Client %X (%s)", row.Listed.Socket, address.c_str());
    else
        std::snprintf(peer, sizeof peer, "Server (%s)", address.c_str());
    std::string line = std::string(peer) + ": in " + Counted(row.Count.BytesIn, "Byte", "Bytes") + ", " +
                       Counted(row.Count.MessagesIn, "Message", "Messages") + "; out " +
                       Counted(row.Count.BytesOut, "Byte", "Bytes") + ", " +
                       Counted(row.Count.MessagesOut, "Message", "Messages") + "; connected " +
                       DurationText(row.ConnectedMs) + ", idle " + DurationText(row.Listed.SilentMs);
    if (row.IdleLeftMs)
        line += ", closed when idle in " + DurationText(*row.IdleLeftMs);
    return line;
}

std::string StatsSummaryLine(size_t connections, const TrafficTotals& now, const TrafficTotals& before,
                             uint64_t periodMs)
{
    const auto rate = [periodMs](uint64_t after, uint64_t earlier) {
        return periodMs == 0 || after < earlier ? 0 : (after - earlier) * 1000 / periodMs;
    };
    return "Stats: " + Counted(connections, "connection", "connections") + "; in " +
           Counted(now.BytesIn, "Byte", "Bytes") + " (" + std::to_string(rate(now.BytesIn, before.BytesIn)) +
           " Bytes/s); out " + Counted(now.BytesOut, "Byte", "Bytes") + " (" +
           std::to_string(rate(now.BytesOut, before.BytesOut)) + " Bytes/s)";
}
