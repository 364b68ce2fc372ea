#pragma once
// One log entry as a JSON object on a line of its own, the jsonl log: "v", "time", "text"
// and what else the entry knows (JsonFields.h names them all). The object is pure ASCII:
// each text is dumped as nlohmann-json dumps it with ensure_ascii, invalid UTF-8 replaced
// by U+FFFD, so that no byte a peer sent can act on a terminal or break the line; the
// bytes themselves go exactly into "data_base64". Texts of printable ASCII alone, the
// usual case, are copied without a pass through the library: it would write them as
// they are. Stateless but for TimeTexts; any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct NetAddress;

namespace JsonEntry {

// What an entry knows beyond its text.
struct Fields {
    // The connection the entry is about, as ConnectionObject made it; empty for none.
    std::string_view Connection;
    // An event line: the names as TcpSocket::FormatEvents gives them, its error code, and
    // the count of its read or FD_WRITE when it has one.
    bool IsEvent = false;
    std::string_view EventNames;
    uint32_t Error = 0;
    bool HasBytes = false;
    uint64_t Bytes = 0;
    // The bytes the entry shows, when it shows some, and whether they were cut.
    bool HasData = false;
    const void* Data = nullptr;
    size_t DataLength = 0;
    bool Cut = false;  // the text or the data
};

// The time text of each entry, with the clock's second formatted once.
class TimeTexts {
public:
    // JsonFields::TimeText(time), valid until the next call.
    std::string_view Of(std::chrono::system_clock::time_point time);

private:
    int64_t Second = INT64_MIN;
    std::string Text;
};

// {"socket":5,"address":"127.0.0.1","port":4000}.
std::string ConnectionObject(uint32_t socket, const NetAddress& peer);

// Writes the object of an entry whose text, as the log builds it (each inner line end
// CR LF), is text then tail, made at time, at the start of room, which it enlarges when
// short (and never shrinks, so that its bytes are not cleared each time); no line end.
// The object's size.
size_t Append(std::string& room, std::string_view text, std::string_view tail, std::string_view time,
              const Fields& fields);

// Appends text as a JSON string, quotes included; a log text's carriage returns, each
// the start of a CR LF, left out.
enum class CarriageReturns { Keep, Drop };
void AppendString(std::string& out, std::string_view text, CarriageReturns returns = CarriageReturns::Keep);

}  // namespace JsonEntry
