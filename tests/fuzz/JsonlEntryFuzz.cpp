// libFuzzer target for the JSON log: whatever a peer sends, cut by any of the three modes
// (the hex view on or off) into entries of the Jsonl format, gives lines of printable ASCII
// that are each one JSON object of the format's version with its text, and the base64 of
// any data decodes to bytes the peer really sent, in one piece.
#include "core/JsonFields.h"
#include "core/LogEntries.h"
#include "core/ReceiveFraming.h"
#include "engine/MemoryBuffer.h"
#include "engine/NetAddress.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int mode = input.ConsumeIntegralInRange<int>(0, 2);
    const HexView view = input.ConsumeBool() ? HexView::On : HexView::Off;
    const std::vector<uint8_t> sent = input.ConsumeRemainingBytes<uint8_t>();
    MemoryBuffer memory;
    memory.Append(sent.data(), uint32_t(sent.size()));

    LogEntries entries(LogFormat::Jsonl);
    entries.About(5, NetAddress::V4(0x0100007f));
    if (mode == 0)
        ReceiveNormal(memory, entries, view);
    else if (mode == 1)
        ReceivePrefixed(memory, entries, 64, view);
    else
        ReceiveTelnet(memory, entries, 64, 0, view);

    const std::string built(entries.Built());
    const std::string bytes(sent.begin(), sent.end());
    size_t lines = 0;
    for (size_t at = 0; at < built.size();) {
        const size_t end = built.find("\r\n", at);
        Check(end != std::string::npos, "every entry ends with its line end");
        const std::string line = built.substr(at, end - at);
        Check(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }),
              "an object is printable ASCII alone");
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        Check(object.is_object(), "each line is one JSON object");
        Check(object.value(JsonFields::Version, 0) == JsonFields::FormatVersion, "the format's version");
        Check(object.contains(JsonFields::Text) && object[JsonFields::Text].is_string(), "its text");
        if (object.contains(JsonFields::DataBase64)) {
            std::string decoded;
            Check(JsonFields::DecodeBase64(object[JsonFields::DataBase64].get<std::string>(), decoded),
                  "the data's base64 decodes");
            Check(bytes.find(decoded) != std::string::npos, "the data is bytes the peer sent");
        }
        ++lines;
        at = end + 2;
    }
    Check(lines == entries.Lines(), "one line an entry");
    return 0;
}
