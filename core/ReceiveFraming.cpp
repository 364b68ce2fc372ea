#include "core/ReceiveFraming.h"

#include "core/Datablock.h"
#include "core/LogSink.h"
#include "core/TextHelpers.h"
#include "engine/MemoryBuffer.h"

#include <algorithm>
#include <cstring>
#include <string>

// Every routine walks an offset through the memory and removes what it consumed with one
// RemoveFront at the end, so a call costs what it consumes and logs, not a pass over the
// whole memory per message. The counts passed for "%d" are bounded by the limits above.

void ReceiveNormal(MemoryBuffer& recvMemory, LogSink& log, HexView view)
{
    const uint32_t n = recvMemory.Length();
    const std::string text = n == 0 ? std::string() : BytesToString(recvMemory.Data(), n);
    log.Print("Received: '%s'", text.c_str());
    PrintHexDump(view, log, recvMemory.Data(), n);
    recvMemory.RemoveFront(n);
}

void ReceivePrefixed(MemoryBuffer& recvMemory, LogSink& log, uint32_t maxBlocksize, HexView view)
{
    const uint8_t* data = recvMemory.Data();
    const uint32_t total = recvMemory.Length();
    uint32_t offset = 0;
    for (;;) {
        const uint32_t n = total - offset;
        if (n < BlocksizeFieldBytes)
            break;
        const uint32_t blocksize = ReadBlocksize(data + offset);
        if (blocksize < BlocksizeFieldBytes) {
            // Shorter than its own length field: the stream is out of step, start afresh.
            log.Print("Invalid Blocksize= %u Byte (less than 4). %u Bytes in RecvMemory discarded.", blocksize, n);
            PrintHexDump(view, log, data + offset, n);
            offset = total;
            break;
        }
        if (blocksize > maxBlocksize) {
            log.Print("Invalid Blocksize= %u Byte (more than %u). %u Bytes in RecvMemory discarded.", blocksize,
                      maxBlocksize, n);
            PrintHexDump(view, log, data + offset, n);
            offset = total;
            break;
        }
        if (blocksize > n) {
            log.Print("%d Bytes in RecvMemory (Blocksize= %d Byte) Waiting for more data...", int(n), int(blocksize));
            break;
        }
        const std::string payload = BytesToString(data + offset + BlocksizeFieldBytes, blocksize - BlocksizeFieldBytes);
        log.Print("Received entire datablock (%d Bytes): '%s'", int(blocksize), payload.c_str());
        PrintHexDump(view, log, data + offset, blocksize);
        offset += blocksize;
    }
    recvMemory.RemoveFront(offset);
}

void ReceiveTelnet(MemoryBuffer& recvMemory, LogSink& log, uint32_t maxWaiting, uint32_t searched, HexView view)
{
    const uint8_t* data = recvMemory.Data();
    const uint32_t total = recvMemory.Length();
    uint32_t offset = 0;
    uint32_t skip = std::min(searched, total);  // only the first line can have a searched start
    for (;;) {
        const uint32_t n = total - offset;
        const uint8_t* start = data + offset;
        const void* lineFeed = n <= skip ? nullptr : std::memchr(start + skip, '\n', n - skip);
        skip = 0;
        if (lineFeed == nullptr) {
            if (n > maxWaiting) {
                log.Print("%u Bytes in RecvMemory without linefeed (more than %u). RecvMemory discarded.", n,
                          maxWaiting);
                PrintHexDump(view, log, start, n);
                offset = total;
            } else {
                log.Print("%d Bytes in RecvMemory. Waiting for linefeed...", int(n));
            }
            break;
        }
        const uint32_t lineLength = uint32_t(static_cast<const uint8_t*>(lineFeed) - start);
        // "%s" shows the line up to a zero byte, so only that part is worth copying.
        const void* zero = lineLength == 0 ? nullptr : std::memchr(start, 0, lineLength);
        const uint32_t shown = zero == nullptr ? lineLength : uint32_t(static_cast<const uint8_t*>(zero) - start);
        std::string line = shown == 0 ? std::string() : BytesToString(start, shown);
        std::erase(line, '\r');
        log.Print("Received entire line: '%s'", line.c_str());
        PrintHexDump(view, log, start, lineLength + 1);
        offset += lineLength + 1;
    }
    recvMemory.RemoveFront(offset);
}
