#pragma once
// The receive routines of the three demo modes: each logs the complete messages at the
// front of a connection's receive memory and removes exactly those bytes, leaving an
// incomplete message for the next call. They keep no state and write only into the sink
// they are given; the program runs them on the worker thread. With the hex view On, each
// entry about bytes that leave the memory (a read, a datablock with its length field, a
// line with its CRs and line feed, what is discarded) is followed by their dump.

#include "core/HexDump.h"

#include <cstdint>

class MemoryBuffer;
class LogEntries;
class LogSink;

// Largest datablock, and longest line still waiting for its line feed, that is collected.
// Beyond it the receive memory is discarded, so that a peer cannot make it grow without end.
inline constexpr uint32_t MaxMessageBytes = 64u * 1024 * 1024;

// Normal mode: logs everything in the memory as one text and empties it.
void ReceiveNormal(MemoryBuffer& recvMemory, LogSink& log, HexView view = HexView::Off);

// Prefixed mode: logs every complete datablock (4-byte little-endian Blocksize, the 4 bytes
// included, then the payload). A Blocksize below 4 or above maxBlocksize is reported and the
// memory discarded.
void ReceivePrefixed(MemoryBuffer& recvMemory, LogSink& log, uint32_t maxBlocksize = MaxMessageBytes,
                     HexView view = HexView::Off);

// Telnet mode: logs every complete line (ended by a line feed, carriage returns dropped) and
// then the count of bytes still waiting. More than maxWaiting bytes without a line feed are
// reported and discarded. The first `searched` bytes are known to hold no line feed (what
// the last call left), so a long line costs one pass over its bytes, not one per read.
void ReceiveTelnet(MemoryBuffer& recvMemory, LogSink& log, uint32_t maxWaiting = MaxMessageBytes,
                   uint32_t searched = 0, HexView view = HexView::Off);

// The same, appending to a batch of entries (the worker's), which they then need not copy.
// Each returns the count of complete messages it logged.
uint32_t ReceiveNormal(MemoryBuffer& recvMemory, LogEntries& entries, HexView view = HexView::Off);
uint32_t ReceivePrefixed(MemoryBuffer& recvMemory, LogEntries& entries, uint32_t maxBlocksize = MaxMessageBytes,
                         HexView view = HexView::Off);
uint32_t ReceiveTelnet(MemoryBuffer& recvMemory, LogEntries& entries, uint32_t maxWaiting = MaxMessageBytes,
                       uint32_t searched = 0, HexView view = HexView::Off);
