#include "core/JsonEntry.h"

#include "core/ByteScan.h"
#include "core/JsonFields.h"
#include "engine/ErrorTable.h"
#include "engine/NetAddress.h"

#include <nlohmann/json.hpp>

#include <charconv>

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

void AppendNumber(std::string& out, uint64_t value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, size_t(result.ptr - digits));
}

// ,"name":
void AppendName(std::string& out, const char* name)
{
    out += ",\"";
    out += name;
    out += "\":";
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
    std::string out = "{\"";
    out += JsonFields::Socket;
    out += "\":";
    AppendNumber(out, socket);
    AppendName(out, JsonFields::Address);
    AppendString(out, peer.Kind == NetAddress::Family::None ? std::string("0.0.0.0") : FormatAddress(peer));
    AppendName(out, JsonFields::Port);
    AppendNumber(out, peer.Port);
    out += '}';
    return out;
}

void AppendString(std::string& out, std::string_view text, CarriageReturns returns)
{
    out += '"';
    const char* at = text.data();
    const char* const end = at + text.size();
    const char* odd = ByteScan::FindFirst(at, end, NotVerbatim{});
    out.append(at, size_t(odd - at));
    if (odd != end) {
        // The rest through the library, which escapes it and replaces invalid UTF-8; a
        // sequence cannot begin in the ASCII before it.
        std::string rest(odd, end);
        if (returns == CarriageReturns::Drop)
            std::erase(rest, '\r');
        const std::string dumped =
            nlohmann::json(std::move(rest)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
        out.append(dumped, 1, dumped.size() - 2);
    }
    out += '"';
}

void Append(std::string& out, std::string_view text, std::string_view tail, std::string_view time, const Fields& fields)
{
    out += "{\"";
    out += JsonFields::Version;
    out += "\":";
    AppendNumber(out, JsonFields::FormatVersion);
    AppendName(out, JsonFields::Time);
    out += '"';
    out += time;  // digits and punctuation only
    out += '"';
    AppendName(out, JsonFields::Text);
    if (tail.empty()) {
        AppendString(out, text, CarriageReturns::Drop);
    } else {
        std::string whole(text);
        whole += tail;
        AppendString(out, whole, CarriageReturns::Drop);
    }
    if (!fields.Connection.empty()) {
        AppendName(out, JsonFields::Connection);
        out += fields.Connection;
    }
    if (fields.IsEvent) {
        AppendName(out, JsonFields::Event);
        out += '[';
        bool first = true;
        for (size_t at = 0; at < fields.EventNames.size();) {
            const size_t space = std::min(fields.EventNames.find(' ', at), fields.EventNames.size());
            if (space != at) {
                if (!first)
                    out += ',';
                AppendString(out, fields.EventNames.substr(at, space - at));
                first = false;
            }
            at = space + 1;
        }
        out += ']';
        AppendName(out, JsonFields::Error);
        AppendNumber(out, fields.Error);
        if (fields.Error != 0) {
            const ErrorRow* row = FindErrorRow(fields.Error);
            if (row != nullptr && row->Name != nullptr) {
                AppendName(out, JsonFields::ErrorName);
                AppendString(out, row->Name);
            }
        }
        if (fields.HasBytes) {
            AppendName(out, JsonFields::Bytes);
            AppendNumber(out, fields.Bytes);
        }
    }
    if (fields.HasData) {
        const std::string_view data(static_cast<const char*>(fields.Data), fields.DataLength);
        AppendName(out, JsonFields::Data);
        AppendString(out, data);
        AppendName(out, JsonFields::DataBase64);
        out += '"';
        JsonFields::AppendBase64(out, fields.Data, fields.DataLength);
        out += '"';
    }
    if (fields.Cut) {
        AppendName(out, JsonFields::Cut);
        out += "true";
    }
    out += '}';
}

}  // namespace JsonEntry
