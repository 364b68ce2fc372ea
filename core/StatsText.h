#pragma once
// The connections' counts as text, the same for every front end: a connection's line
// (/stats), the summary of all of them (--stats-every) and a duration as a person reads it.

#include "core/ConnectionCounters.h"

#include <cstdint>
#include <string>

// "850 ms", "12.3 s", "5 min 03 s", "2 h 05 min".
std::string DurationText(uint64_t ms);

// "Client 5 (127.0.0.1:40312): in 1200 Bytes, 3 Messages; out 10 Bytes, 1 Message;
// connected 12.3 s, idle 1.2 s, closed when idle in 4 min 58 s", "Server (...)" for a
// client's server, without the last part when no idle limit holds.
std::string StatsLine(const ConnectionStats& row);

// "Stats: 3 connections; in 1200 Bytes (400 Bytes/s); out 10 Bytes (3 Bytes/s)", the rates
// over the last periodMs.
std::string StatsSummaryLine(size_t connections, const TrafficTotals& now, const TrafficTotals& before,
                             uint64_t periodMs);
