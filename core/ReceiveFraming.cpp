#include "core/ReceiveFraming.h"

#include "core/Datablock.h"
#include "core/LogEntries.h"
#include "core/LogSink.h"
#include "engine/MemoryBuffer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

// Every routine walks an offset through the memory and removes what it consumed with one
// RemoveFront at the end, so a call costs what it consumes and logs, not a pass over the
// whole memory per message. The entries are built in a batch, without a format call each,
// and reach the sink in one Append; what the routines print goes into the batch too, so
// that it keeps its place. The counts logged are bounded by the limits above. The worker
// gives its own batch, so that the entries are built once, where they go.

void ReceiveNormal(MemoryBuffer& recvMemory, LogSink& log, HexView view)
{
    LogEntries entries(log);
    ReceiveNormal(recvMemory, entries, view);
    entries.MoveTo(log);
}

void ReceivePrefixed(MemoryBuffer& recvMemory, LogSink& log, uint32_t maxBlocksize, HexView view)
{
    LogEntries entries(log);
    ReceivePrefixed(recvMemory, entries, maxBlocksize, view);
    entries.MoveTo(log);
}

void ReceiveTelnet(MemoryBuffer& recvMemory, LogSink& log, uint32_t maxWaiting, uint32_t searched, HexView view)
{
    LogEntries entries(log);
    ReceiveTelnet(recvMemory, entries, maxWaiting, searched, view);
    entries.MoveTo(log);
}

uint32_t ReceiveNormal(MemoryBuffer& recvMemory, LogEntries& entries, HexView view)
{
    const uint32_t n = recvMemory.Length();
    entries.Plain("Received: '").Data(recvMemory.Data(), n);
    entries.Text(recvMemory.Data(), n).Plain("'").End();
    PrintHexDump(view, entries, recvMemory.Data(), n);
    recvMemory.RemoveFront(n);
    return 1;
}

uint32_t ReceivePrefixed(MemoryBuffer& recvMemory, LogEntries& entries, uint32_t maxBlocksize, HexView view)
{
    const uint8_t* data = recvMemory.Data();
    const uint32_t total = recvMemory.Length();
    uint32_t offset = 0;
    uint32_t messages = 0;
    for (;;) {
        const uint32_t n = total - offset;
        if (n < BlocksizeFieldBytes)
            break;
        const uint32_t blocksize = ReadBlocksize(data + offset);
        if (blocksize < BlocksizeFieldBytes) {
            // Shorter than its own length field: the stream is out of step, start afresh.
            entries.Print("Invalid Blocksize= %u Byte (less than 4). %u Bytes in RecvMemory discarded.", blocksize, n);
            PrintHexDump(view, entries, data + offset, n);
            offset = total;
            break;
        }
        if (blocksize > maxBlocksize) {
            entries.Print("Invalid Blocksize= %u Byte (more than %u). %u Bytes in RecvMemory discarded.", blocksize,
                          maxBlocksize, n);
            PrintHexDump(view, entries, data + offset, n);
            offset = total;
            break;
        }
        if (blocksize > n) {
            entries.Number(n).Plain(" Bytes in RecvMemory (Blocksize= ").Number(blocksize);
            entries.Plain(" Byte) Waiting for more data...").End();
            break;
        }
        entries.Plain("Received entire datablock (").Number(blocksize).Plain(" Bytes): '");
        entries.Data(data + offset + BlocksizeFieldBytes, blocksize - BlocksizeFieldBytes);
        entries.Text(data + offset + BlocksizeFieldBytes, blocksize - BlocksizeFieldBytes).Plain("'").End();
        PrintHexDump(view, entries, data + offset, blocksize);
        offset += blocksize;
        ++messages;
    }
    recvMemory.RemoveFront(offset);
    return messages;
}

uint32_t ReceiveTelnet(MemoryBuffer& recvMemory, LogEntries& entries, uint32_t maxWaiting, uint32_t searched,
                       HexView view)
{
    const uint8_t* data = recvMemory.Data();
    const uint32_t total = recvMemory.Length();
    uint32_t offset = 0;
    uint32_t messages = 0;
    uint32_t skip = std::min(searched, total);  // only the first line can have a searched start
    const char* const text = reinterpret_cast<const char*>(data);
    LogEntries::NotPlainFinder notPlain(text, text + total);
    for (;;) {
        const uint32_t n = total - offset;
        const uint8_t* start = data + offset;
        // Mostly a line holds neither a carriage return nor a zero byte: then one pass over
        // the memory finds each line's feed and the line goes into the entry unchanged. A
        // searched start was not looked at for them.
        uint32_t from = skip;  // bytes known to hold no line feed
        bool plain = false;
        if (skip == 0) {
            from = uint32_t(notPlain.Next(text + offset) - (text + offset));
            plain = from < n && start[from] == '\n';
        }
        skip = 0;
        const void* lineFeed = plain ? start + from : n <= from ? nullptr : std::memchr(start + from, '\n', n - from);
        if (lineFeed == nullptr) {
            if (n > maxWaiting) {
                entries.Print("%u Bytes in RecvMemory without linefeed (more than %u). RecvMemory discarded.", n,
                              maxWaiting);
                PrintHexDump(view, entries, start, n);
                offset = total;
            } else {
                entries.Number(n).Plain(" Bytes in RecvMemory. Waiting for linefeed...").End();
            }
            break;
        }
        const uint32_t lineLength = uint32_t(static_cast<const uint8_t*>(lineFeed) - start);
        constexpr std::string_view Before = "Received entire line: '";
        entries.Data(start, lineLength, Before.size());
        if (plain)
            entries.PlainEntry(Before, {reinterpret_cast<const char*>(start), lineLength}, "'");
        else  // the line ends at a zero byte as "%s" does; its CRs go before the cut
            entries.Plain(Before).LineText(start, lineLength).Plain("'").End();
        PrintHexDump(view, entries, start, lineLength + 1);
        offset += lineLength + 1;
        ++messages;
    }
    recvMemory.RemoveFront(offset);
    return messages;
}
