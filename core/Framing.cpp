#include "core/Framing.h"

#include "core/HexText.h"

#include <vector>

namespace {

std::vector<std::string_view> Fields(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t colon = text.find(':');
        fields.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos)
            return fields;
        text.remove_prefix(colon + 1);
    }
}

// Decimal digits only, 0 up to largest.
std::optional<uint32_t> Decimal(std::string_view text, uint32_t largest)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > largest)
        return std::nullopt;
    return uint32_t(value);
}

std::optional<std::string> Unescape(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += char(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

std::optional<std::string> FromHex(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const int high = HexDigitValue(text[i]);
        const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high * 16 + low);
        i += 2;
    }
    return bytes;
}

FramingParse Refused(std::string problem)
{
    return FramingParse{std::nullopt, std::move(problem)};
}

// "max=BYTES" into framing; false when the field is something else.
bool TakeMax(std::string_view field, Framing& framing, std::string& problem)
{
    if (!field.starts_with("max="))
        return false;
    const std::optional<uint32_t> max = Decimal(field.substr(4), MaxMessageBytes);
    if (!max || *max == 0)
        problem = "max= must be a number of bytes from 1 to " + std::to_string(MaxMessageBytes);
    else
        framing.MaxMessage = *max;
    return true;
}

FramingParse ParseLength(const std::vector<std::string_view>& fields)
{
    Framing framing;
    framing.Cut = Framing::Kind::LengthField;
    if (fields.size() < 3)
        return Refused("a length field is len:SIZE:ORDER, as len:2:be");
    const std::optional<uint32_t> size = Decimal(fields[1], 8);
    if (!size || (*size != 1 && *size != 2 && *size != 4 && *size != 8))
        return Refused("a length field is 1, 2, 4 or 8 bytes, not '" + std::string(fields[1]) + "'");
    framing.FieldBytes = *size;
    if (fields[2] != "le" && fields[2] != "be")
        return Refused("a length field's byte order is le or be, not '" + std::string(fields[2]) + "'");
    framing.BigEndian = fields[2] == "be";
    for (size_t i = 3; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        std::string problem;
        if (field == "exclusive") {
            framing.CountsItself = false;
        } else if (field.starts_with("header=")) {
            const std::optional<uint32_t> header = Decimal(field.substr(7), MaxFrameHeaderBytes);
            if (!header)
                return Refused("header= must be a number of bytes from 0 to " + std::to_string(MaxFrameHeaderBytes));
            framing.HeaderBytes = *header;
        } else if (!TakeMax(field, framing, problem)) {
            return Refused("unknown part '" + std::string(field) + "' (exclusive, header=N or max=BYTES)");
        }
        if (!problem.empty())
            return Refused(problem);
    }
    if (framing.HeaderBytes + framing.FieldBytes > framing.MaxMessage)
        return Refused("max= is smaller than the header and the length field");
    return FramingParse{framing, {}};
}

FramingParse ParseDelimiter(std::vector<std::string_view> fields)
{
    Framing framing;
    framing.Cut = Framing::Kind::Delimiter;
    std::string problem;
    if (fields.size() > 2 && TakeMax(fields.back(), framing, problem))
        fields.pop_back();
    if (!problem.empty())
        return Refused(problem);
    std::optional<std::string> delimiter;
    if (fields.size() == 3 && fields[1] == "hex") {
        delimiter = FromHex(fields[2]);
        if (!delimiter)
            return Refused("delim:hex: wants pairs of hex digits, as delim:hex:0d0a");
    } else if (fields.size() == 2) {
        delimiter = Unescape(fields[1]);
        if (!delimiter)
            return Refused("a delimiter's escapes are \\n \\r \\t \\0 \\\\ and \\xHH (a colon is \\x3a)");
    } else {
        return Refused("a delimiter is delim:TEXT or delim:hex:HEX (a colon is \\x3a)");
    }
    if (delimiter->empty())
        return Refused("a delimiter needs at least one byte");
    if (delimiter->size() > framing.MaxMessage)
        return Refused("max= is smaller than the delimiter");
    framing.Delimiter = *delimiter;
    return FramingParse{framing, {}};
}

FramingParse ParseFixed(const std::vector<std::string_view>& fields)
{
    Framing framing;
    framing.Cut = Framing::Kind::Fixed;
    const std::optional<uint32_t> size = fields.size() == 2 ? Decimal(fields[1], MaxMessageBytes) : std::nullopt;
    if (!size || *size == 0)
        return Refused("a fixed record is fixed:BYTES, from 1 to " + std::to_string(MaxMessageBytes) + " bytes");
    framing.RecordBytes = *size;
    return FramingParse{framing, {}};
}

}  // namespace

Framing PresetFraming(DemoMode mode)
{
    Framing framing;
    if (mode == DemoMode::Prefixed) {
        framing.Cut = Framing::Kind::LengthField;
    } else if (mode == DemoMode::Telnet) {
        framing.Cut = Framing::Kind::Delimiter;
        framing.Delimiter.assign(1, '\n');  // GCC 12 at -O3 takes = "\n" for an overlapping copy
    }
    return framing;
}

DemoMode PresetOf(const Framing& framing)
{
    for (const DemoMode mode : {DemoMode::Normal, DemoMode::Prefixed, DemoMode::Telnet}) {
        Framing preset = PresetFraming(mode);
        preset.MaxMessage = framing.MaxMessage;
        if (preset == framing)
            return mode;
    }
    return DemoMode::Custom;
}

std::string FramingText(const Framing& framing)
{
    const std::string max =
        framing.MaxMessage == MaxMessageBytes ? std::string() : ":max=" + std::to_string(framing.MaxMessage);
    switch (framing.Cut) {
    case Framing::Kind::Whole:
        return "none";
    case Framing::Kind::LengthField: {
        std::string text = "len:" + std::to_string(framing.FieldBytes) + (framing.BigEndian ? ":be" : ":le");
        if (!framing.CountsItself)
            text += ":exclusive";
        if (framing.HeaderBytes != 0)
            text += ":header=" + std::to_string(framing.HeaderBytes);
        return text + max;
    }
    case Framing::Kind::Delimiter: {
        static constexpr char Digits[] = "0123456789abcdef";
        std::string text = "delim:";
        for (const char c : framing.Delimiter) {
            if (c == '\n')
                text += "\\n";
            else if (c == '\r')
                text += "\\r";
            else if (c == '\\')
                text += "\\\\";
            else if (c > ' ' && c < 0x7F && c != ':')
                text += c;
            else
                text += {'\\', 'x', Digits[uint8_t(c) >> 4], Digits[uint8_t(c) & 15]};
        }
        return text + max;
    }
    case Framing::Kind::Fixed:
        return "fixed:" + std::to_string(framing.RecordBytes);
    }
    return "none";
}

FramingParse ParseFraming(std::string_view text)
{
    const std::vector<std::string_view> fields = Fields(text);
    if (fields[0] == "none" && fields.size() == 1)
        return FramingParse{Framing{}, {}};
    if (fields[0] == "len")
        return ParseLength(fields);
    if (fields[0] == "delim")
        return ParseDelimiter(fields);
    if (fields[0] == "fixed")
        return ParseFixed(fields);
    return Refused("a framing is len:..., delim:..., fixed:... or none");
}
