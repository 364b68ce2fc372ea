// libFuzzer target for one receive routine, chosen when building with -DFUZZ_ROUTINE=
// 0 (Normal), 1 (Prefixed) or 2 (Telnet). The input is cut into reads of fuzzer-chosen
// sizes; after every read the routine runs, its invariants are checked, and each routine is
// compared with a plain message-by-message reader that converts and shifts the whole
// memory on every pass: the log and the kept bytes must be the same. The hex view is on
// or off as the input says; on, the plain readers dump what they remove.
#include "core/ReceiveFraming.h"

#include "core/Datablock.h"
#include "core/HexDump.h"
#include "core/LogQueue.h"
#include "core/TextHelpers.h"
#include "engine/MemoryBuffer.h"
#include "tests/support/BufferText.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef FUZZ_ROUTINE
#error "build with -DFUZZ_ROUTINE=0, 1 or 2"
#endif

namespace {

using Fuzz::Check;

// Normal, from the memory's own bytes.
[[maybe_unused]] void PlainNormal(MemoryBuffer& m, LogQueue& log, HexView view)
{
    const uint32_t n = m.Length();
    const std::string text = n == 0 ? std::string() : BytesToString(m.Data(), n);
    log.Print("Received: '%s'", text.c_str());
    PrintHexDump(view, log, m.Data(), n);
    m.RemoveFront(n);
}

// Prefixed, one RemoveFront per datablock.
[[maybe_unused]] void PlainPrefixed(MemoryBuffer& m, LogQueue& log, uint32_t limit, HexView view)
{
    for (;;) {
        const uint32_t n = m.Length();
        if (n < 4)
            return;
        const uint32_t blocksize = ReadBlocksize(m.Data());
        if (blocksize < 4) {
            log.Print("Invalid Blocksize= %u Byte (less than 4). %u Bytes in RecvMemory discarded.", blocksize, n);
            PrintHexDump(view, log, m.Data(), n);
            m.RemoveFront(n);
            return;
        }
        if (blocksize > limit) {
            log.Print("Invalid Blocksize= %u Byte (more than %u). %u Bytes in RecvMemory discarded.", blocksize, limit, n);
            PrintHexDump(view, log, m.Data(), n);
            m.RemoveFront(n);
            return;
        }
        if (blocksize > n) {
            log.Print("%d Bytes in RecvMemory (Blocksize= %d Byte) Waiting for more data...", int(n), int(blocksize));
            return;
        }
        const std::string payload = BytesToString(m.Data() + 4, blocksize - 4);
        log.Print("Received entire datablock (%d Bytes): '%s'", int(blocksize), payload.c_str());
        PrintHexDump(view, log, m.Data(), blocksize);
        m.RemoveFront(blocksize);
    }
}

// Telnet, converting the whole memory anew on every pass.
[[maybe_unused]] void PlainTelnet(MemoryBuffer& m, LogQueue& log, uint32_t limit, HexView view)
{
    for (;;) {
        const uint32_t n = m.Length();
        const std::string text = n == 0 ? std::string() : BytesToString(m.Data(), n);
        const size_t i = text.find('\n');
        if (i == std::string::npos) {
            if (n > limit) {
                log.Print("%u Bytes in RecvMemory without linefeed (more than %u). RecvMemory discarded.", n, limit);
                PrintHexDump(view, log, m.Data(), n);
                m.RemoveFront(n);
            } else {
                log.Print("%d Bytes in RecvMemory. Waiting for linefeed...", int(n));
            }
            return;
        }
        std::string line = text.substr(0, i);
        std::erase(line, '\r');
        log.Print("Received entire line: '%s'", line.c_str());
        PrintHexDump(view, log, m.Data(), i + 1);
        m.RemoveFront(uint32_t(i + 1));
    }
}

void CheckEntries(const std::string& text)
{
    Check(text.empty() || (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0),
          "log text ends in CR LF");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // Small limits reach the discard paths with short inputs; the default one is used too.
    const uint32_t limit = input.ConsumeBool() ? MaxMessageBytes : input.ConsumeIntegralInRange<uint32_t>(0, 64);
    const HexView view = input.ConsumeBool() ? HexView::On : HexView::Off;

    MemoryBuffer memory;
    MemoryBuffer plainMemory;
    LogQueue log;
    LogQueue plainLog;
    while (input.remaining_bytes() > 0) {
        const size_t readSize = input.ConsumeIntegralInRange<size_t>(0, 512);
        const std::vector<uint8_t> read = input.ConsumeBytes<uint8_t>(readSize);
        memory.Append(read.data(), uint32_t(read.size()));
        plainMemory.Append(read.data(), uint32_t(read.size()));

#if FUZZ_ROUTINE == 0
        (void)limit;
        ReceiveNormal(memory, log, view);
        PlainNormal(plainMemory, plainLog, view);
        Check(memory.Length() == 0, "Normal consumes everything");
#elif FUZZ_ROUTINE == 1
        ReceivePrefixed(memory, log, limit, view);
        PlainPrefixed(plainMemory, plainLog, limit, view);
        if (memory.Length() >= 4) {
            const uint32_t blocksize = ReadBlocksize(memory.Data());
            Check(blocksize >= 4 && blocksize <= limit && blocksize > memory.Length(),
                  "Prefixed keeps only a partial, acceptable datablock");
        }
#else
        ReceiveTelnet(memory, log, limit, 0, view);
        PlainTelnet(plainMemory, plainLog, limit, view);
        Check(memory.Length() <= limit, "Telnet keeps at most the limit");
        Check(memory.Length() == 0 || std::memchr(memory.Data(), '\n', memory.Length()) == nullptr,
              "Telnet keeps no line feed");
#endif
        const std::string text = log.TakePending();
#if FUZZ_ROUTINE == 0
        Check(text.compare(0, 11, "Received: '") == 0, "Normal logs its entry first");
#endif
        Check(text == plainLog.TakePending(), "same log as the plain reader");
        Check(Contents(memory) == Contents(plainMemory), "same kept bytes as the plain reader");
        CheckEntries(text);
    }
    return 0;
}
