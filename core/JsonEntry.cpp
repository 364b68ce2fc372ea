#include "core/JsonEntry.h"

#include "core/ByteScan.h"
#include "core/JsonFields.h"
#include "engine/ErrorTable.h"
#include "engine/NetAddress.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace JsonEntry {

namespace {

// Bytes a JSON string cannot hold as they are: control bytes, DEL and all above ASCII
// (negative as signed chars), the quote and the backslash. nlohmann-json escapes exactly
// these with ensure_ascii.
struct NotVerbatim {
    template <typename Bytes>
    auto operator()(Bytes bytes) const
    {
        return (bytes < 0x20) | (bytes == 0x7F) | (bytes == '"') | (bytes == '\\');
    }
};

// The most characters a byte of a string becomes: "\u001b", or "\ufffd" for a byte of
// invalid UTF-8.
constexpr size_t MostPerByte = 6;

// The object is written through a pointer into room the caller has made for the most it
// can take: an entry is made for every message, and appending piece by piece to a string
// would cost more than all else.
class Writer {
public:
    explicit Writer(char* at) : At(at) {}
    char* End() const { return At; }

    Writer& Put(std::string_view text)
    {
        if (!text.empty())  // an empty piece may have no memory behind it
            std::memcpy(At, text.data(), text.size());
        At += text.size();
        return *this;
    }
    Writer& Put(char c)
    {
        *At++ = c;
        return *this;
    }
    Writer& Number(uint64_t value)
    {
        At = std::to_chars(At, At + 24, value).ptr;
        return *this;
    }
    // ,"name":
    Writer& Name(std::string_view name)
    {
        Put(",\"").Put(name);
        return Put("\":");
    }
    // ASCII is escaped here as the library escapes it; each run of bytes above ASCII goes
    // through the library, which checks the UTF-8 and replaces what is invalid. An ASCII
    // byte ends a sequence in either case, so the runs come out as the whole text would.
    Writer& String(std::string_view text, CarriageReturns returns)
    {
        Put('"');
        const char* at = text.data();
        const char* const end = at + text.size();
        for (;;) {
            const char* odd = ByteScan::FindFirst(at, end, NotVerbatim{});
            Put({at, size_t(odd - at)});
            if (odd == end)
                break;
            const auto c = static_cast<unsigned char>(*odd);
            at = odd + 1;
            if (c >= 0x80) {
                while (at != end && static_cast<unsigned char>(*at) >= 0x80)
                    ++at;
                const std::string dumped = nlohmann::json(std::string(odd, at))
                                               .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
                Put(std::string_view(dumped).substr(1, dumped.size() - 2));
                continue;
            }
            if (c == '\r' && returns == CarriageReturns::Drop)
                continue;
            Put('\\');
            switch (c) {
            case '"':
            case '\\':
                Put(char(c));
                break;
            case '\b':
                Put('b');
                break;
            case '\t':
                Put('t');
                break;
            case '\n':
                Put('n');
                break;
            case '\f':
                Put('f');
                break;
            case '\r':
                Put('r');
                break;
            default: {
                static constexpr char Hex[] = "0123456789abcdef";
                Put("u00").Put(Hex[c >> 4]).Put(Hex[c & 15]);
            }
            }
        }
        return Put('"');
    }

private:
    char* At;
};

// The most an object takes, for the text (and tail) and fields given.
size_t MostBytes(std::string_view text, std::string_view tail, const Fields& fields)
{
    size_t most = 256 + fields.Connection.size() + (text.size() + tail.size()) * MostPerByte;
    if (fields.IsEvent)
        most += fields.EventNames.size() * MostPerByte + 64;
    if (fields.HasData)
        most += fields.DataLength * MostPerByte + (fields.DataLength + 2) / 3 * 4 + 64;
    return most;
}

}  // namespace

std::string_view TimeTexts::Of(std::chrono::system_clock::time_point time)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    const int64_t second = micros >= 0 ? micros / 1000000 : (micros + 1) / 1000000 - 1;
    if (second != Second) {
        Text = JsonFields::TimeText(time);
        Second = second;
        return Text;
    }
    // Within the second only the six digits before the final 'Z' change.
    int64_t fraction = micros - second * 1000000;
    char* digit = Text.data() + Text.size() - 2;
    for (int i = 0; i < 6; ++i, fraction /= 10)
        *digit-- = char('0' + fraction % 10);
    return Text;
}

std::string ConnectionObject(uint32_t socket, const NetAddress& peer)
{
    const std::string address = peer.Kind == NetAddress::Family::None ? std::string("0.0.0.0") : FormatAddress(peer);
    std::string out(64 + address.size() * MostPerByte, '\0');
    Writer writer(out.data());
    writer.Put("{\"").Put(JsonFields::Socket).Put("\":").Number(socket);
    writer.Name(JsonFields::Address).String(address, CarriageReturns::Keep);
    writer.Name(JsonFields::Port).Number(peer.Port).Put('}');
    out.resize(size_t(writer.End() - out.data()));
    return out;
}

void AppendString(std::string& out, std::string_view text, CarriageReturns returns)
{
    const size_t start = out.size();
    out.resize(start + 2 + text.size() * MostPerByte);
    Writer writer(out.data() + start);
    writer.String(text, returns);
    out.resize(size_t(writer.End() - out.data()));
}

size_t Append(std::string& room, std::string_view text, std::string_view tail, std::string_view time,
              const Fields& fields)
{
    const size_t most = MostBytes(text, tail, fields) + time.size();
    if (room.size() < most)
        room.resize(std::max(most, 2 * room.size()));
    Writer out(room.data());
    out.Put("{\"").Put(JsonFields::Version).Put("\":").Number(JsonFields::FormatVersion);
    out.Name(JsonFields::Time).Put('"').Put(time).Put('"');  // digits and punctuation only
    out.Name(JsonFields::Text);
    if (tail.empty()) {
        out.String(text, CarriageReturns::Drop);
    } else {
        std::string whole(text);
        whole += tail;
        out.String(whole, CarriageReturns::Drop);
    }
    if (!fields.Connection.empty())
        out.Name(JsonFields::Connection).Put(fields.Connection);
    if (fields.IsEvent) {
        out.Name(JsonFields::Event).Put('[');
        bool first = true;
        for (size_t at = 0; at < fields.EventNames.size();) {
            const size_t space = std::min(fields.EventNames.find(' ', at), fields.EventNames.size());
            if (space != at) {
                if (!first)
                    out.Put(',');
                out.String(fields.EventNames.substr(at, space - at), CarriageReturns::Keep);
                first = false;
            }
            at = space + 1;
        }
        out.Put(']').Name(JsonFields::Error).Number(fields.Error);
        if (fields.Error != 0) {
            const ErrorRow* row = FindErrorRow(fields.Error);
            if (row != nullptr && row->Name != nullptr)
                out.Name(JsonFields::ErrorName).String(row->Name, CarriageReturns::Keep);
        }
        if (fields.HasBytes)
            out.Name(JsonFields::Bytes).Number(fields.Bytes);
    }
    if (fields.HasData) {
        const std::string_view data(static_cast<const char*>(fields.Data), fields.DataLength);
        out.Name(JsonFields::Data).String(data, CarriageReturns::Keep);
        out.Name(JsonFields::DataBase64).Put('"');
        char* const digits = out.End();
        const size_t length = JsonFields::WriteBase64(digits, fields.Data, fields.DataLength);
        Writer(digits + length).Put('"');
        out = Writer(digits + length + 1);
    }
    if (fields.Cut)
        out.Name(JsonFields::Cut).Put("true");
    out.Put('}');
    return size_t(out.End() - room.data());
}

}  // namespace JsonEntry
