#pragma once
// The hex view of the bytes that travel: a dump in the line layout of `hexdump -C`, and
// the switch the receive routines and Send are given. Stateless; no Qt.
//
// One line per 16 bytes: the offset in 8 hex digits, the bytes in hex in two groups of
// 8, then the printable ASCII bytes (0x20 to 0x7E) between bars, '.' for every other.
// Repeated lines are not folded into '*' and there is no line with the end offset.

#include <cstddef>
#include <cstdint>
#include <string>

class LogEntries;
class LogSink;

// Whether the bytes of each received or sent block are dumped into the log after it.
enum class HexView : bool { Off = false, On = true };

// Most bytes one dump shows; the rest of the block is only counted.
inline constexpr size_t HexDumpLimit = 4096;

// The digits of the dump, and of the escapes that the log file and the terminal write.
inline constexpr char HexDigits[] = "0123456789abcdef";

// The dump of the first `limit` bytes of data, lines joined by LF without a final one,
// then "... N more bytes not shown" when the block is longer. Empty for no bytes.
std::string FormatHexDump(const uint8_t* data, size_t length, size_t limit = HexDumpLimit);

// The log entry with the dump of data, into a batch of entries, when there are bytes to show.
void AppendHexDump(LogEntries& entries, const uint8_t* data, size_t length);

// The same when view is On; into a batch of entries, or to any sink. The check is inline:
// the receive routines make it for every message.
inline void PrintHexDump(HexView view, LogEntries& entries, const uint8_t* data, size_t length)
{
    if (view == HexView::On)
        AppendHexDump(entries, data, length);
}
void PrintHexDump(HexView view, LogSink& log, const uint8_t* data, size_t length);
