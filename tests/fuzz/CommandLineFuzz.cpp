// libFuzzer target for the command line: argument vectors of fuzzer-chosen words (the
// options' names, values, any bytes) go to ParseCommandLine as main hands them over, each
// word's bytes as Latin-1. The result is compared with a plain reading of the same words:
// which options are there with which values, and what each value means. An error must be
// one line about the program, ending in LF, with nothing a terminal acts on; a parsed port
// is the reference's number, a log file the bytes given.
#include "core/CommandLine.h"

#include "tests/fuzz/PlainTerminalText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace PlainText;

// The words of the run, shown when an invariant breaks.
std::vector<std::string> Current;

void Expect(bool condition, const char* what)
{
    if (!condition)
        for (const std::string& word : Current)
            std::fprintf(stderr, "word: '%s'\n", Escaped(word).c_str());
    Check(condition, what);
}

const std::set<std::string> Valued = {"mode",    "frame",   "port",       "bind",     "connect",         "log-file",
                                      "platform", "platformpluginpath", "platformtheme", "plugin",
                                      "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                      "display", "geometry",   "style",    "stylesheet"};
const std::set<std::string> Switches = {"4", "ipv4", "6", "ipv6", "h",      "help",      "help-all", "v",       "version", "listen",
                                        "hex",    "no-window", "reverse", "widgetcount", "nograb", "dograb", "sync"};

// What the words say, read plainly: "--name", "-name", "name=value" or the value in the
// next word; "--" ends the options.
struct Reading {
    bool Known = true;  // every option known, every value there, no switch with one
    std::set<std::string> Given;
    std::map<std::string, std::string> Last;  // each valued option's last value
    size_t Positional = 0;
};

Reading Read(const std::vector<std::string>& words)
{
    Reading reading;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            reading.Positional += words.size() - i - 1;
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            ++reading.Positional;
            continue;
        }
        const std::string body = word.substr(word[1] == '-' ? 2 : 1);
        const size_t assign = body.find('=');
        const std::string name = body.substr(0, assign);
        if (Valued.count(name)) {
            reading.Given.insert(name);
            if (assign != std::string::npos)
                reading.Last[name] = body.substr(assign + 1);
            else if (i + 1 < words.size())
                reading.Last[name] = words[++i];
            else
                reading.Known = false;
        } else if (Switches.count(name) && assign == std::string::npos) {
            reading.Given.insert(name);
        } else {
            reading.Known = false;
        }
    }
    return reading;
}

// Digits only, 0 to 65535, leading zeros as many as there are.
std::optional<int32_t> ReferencePort(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 5)
        return std::nullopt;
    const int32_t value = digits.empty() ? 0 : std::stoi(digits);
    return value <= 65535 ? std::optional(value) : std::nullopt;
}

// Four decimal parts 0 to 255, none with a leading zero (inet_pton's dotted form).
std::optional<uint32_t> ReferenceAddress(const std::string& text)
{
    uint8_t bytes[4];
    size_t part = 0;
    for (size_t start = 0; start <= text.size(); ++part) {
        const size_t end = std::min(text.find('.', start), text.size());
        const std::string digits = text.substr(start, end - start);
        if (part == 4 || digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos || (digits.size() > 1 && digits[0] == '0') ||
            std::stoi(digits) > 255)
            return std::nullopt;
        bytes[part] = uint8_t(std::stoi(digits));
        start = end + 1;
    }
    if (part != 4)
        return std::nullopt;
    uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;  // network order, as the bytes stand
}

bool ReferenceIPv6(const std::string& text)
{
    std::string inner = text;
    if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
        inner = inner.substr(1, inner.size() - 2);
    in6_addr address{};
    return inner.find('\0') == std::string::npos && inet_pton(AF_INET6, inner.c_str(), &address) == 1;
}

// A host name: at most 253 characters (a final dot aside) in labels of 1 to 63 letters,
// digits, '-' or '_', the last of them not a number.
bool ReferenceName(std::string name)
{
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return false;
    std::string label;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '.') {
            label += name[i];
            continue;
        }
        if (label.empty() || label.size() > 63 ||
            label.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
                std::string::npos)
            return false;
        if (i == name.size() && label.find_first_not_of("0123456789") == std::string::npos)
            return false;
        label.clear();
    }
    return true;
}

std::optional<DemoMode> ReferenceMode(const std::string& text)
{
    if (text == "normal")
        return DemoMode::Normal;
    if (text == "prefixed")
        return DemoMode::Prefixed;
    if (text == "telnet")
        return DemoMode::Telnet;
    return std::nullopt;
}

// The name an error line begins with: the last part of the path, on one line, escaped.
std::string ShownName(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty())
        name = "varnholt-tcp-socket";
    for (char& c : name)
        if (c == '\n' || c == '\r')
            c = ' ';
    return Escaped(name);
}

const char* const Words[] = {
    "--mode", "--port", "--bind", "--connect", "--log-file", "--listen", "--hex", "--no-window", "--help",
    "--help-all", "--version", "-h", "-v", "-?", "-platform", "--style", "-reverse", "--", "-", "--port=",
    "--mode=", "--log-file=", "normal", "prefixed", "telnet", "127.0.0.1", "10.0.0.1", "0", "00000", "65535",
    "65536", "0002000", "=", "\xc2\x9b", "\n", "/", "-4", "-6", "--ipv6", "::1", "[::1]", "[::1]:80", "localhost",
    "db.internal", "1.2.3", "256.1.1.1", "--frame", "len:2:be", "len:4:le", "delim:\\n", "delim:hex:00", "fixed:16",
    "none", ":exclusive", ":header=3", ":max=100",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> words{input.ConsumeRandomLengthString(24)};
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        const uint8_t kind = input.ConsumeIntegral<uint8_t>();
        std::string word;
        if (kind & 1)
            word = Words[input.ConsumeIntegralInRange<size_t>(0, std::size(Words) - 1)];
        if (kind & 2 || word.empty())
            word += input.ConsumeRandomLengthString(64);
        words.push_back(word);
    }

    Current = words;
    QStringList arguments;
    for (const std::string& word : words)
        arguments << QString::fromLatin1(word.data(), qsizetype(word.size()));
    const uint32_t local = htonl(0x7F000001);
    const CommandLine parsed =
        ParseCommandLine(arguments, [local](const NetAddress& address) { return address == NetAddress::V4(local); });

    Expect(!parsed.ExitStatus || *parsed.ExitStatus == 0 || *parsed.ExitStatus == 2, "the status is 0 or 2, or none");
    if (parsed.ExitStatus == 2) {
        Expect(parsed.Output.empty(), "an error prints nothing on stdout");
        Expect(!parsed.Error.empty() && parsed.Error.find('\n') == parsed.Error.size() - 1,
              "an error is one line ending in LF");
        Expect(parsed.Error.starts_with(ShownName(words.front()) + ": "), "an error begins with the program's name");
        Expect(parsed.Error.ends_with(" (see --help)\n"), "an error points to --help");
        CheckInert(parsed.Error);
    } else {
        Expect(parsed.Error.empty(), "no error without status 2");
        CheckInert(parsed.Output);
    }

    const Reading reading = Read(words);
    const auto given = [&reading](const char* name) { return reading.Given.count(name) != 0; };
    const auto last = [&reading](const char* name) {
        const auto found = reading.Last.find(name);
        return found == reading.Last.end() ? std::optional<std::string>() : std::optional(found->second);
    };
    if (!reading.Known) {
        Expect(parsed.ExitStatus == 2, "an unknown option, a missing or an unexpected value is refused");
        return 0;
    }
    if (given("h") || given("help") || given("help-all")) {
        Expect(parsed.ExitStatus == 0 && parsed.Output.starts_with("Usage: "), "the help");
        return 0;
    }
    if (given("v") || given("version")) {
        Expect(parsed.ExitStatus == 0 && parsed.Output == "Varnholt TCP Socket 1.5\n", "the version");
        return 0;
    }
    bool refused = reading.Positional != 0;
    const auto expect = [&refused](const std::optional<std::string>& value, auto reference) {
        if (!value)
            return decltype(reference(std::string()))();
        const auto meaning = reference(*value);
        refused = refused || !meaning;
        return meaning;
    };
    std::optional<DemoMode> mode = expect(last("mode"), ReferenceMode);
    // --frame: its own grammar (FrameCodecFuzz and FrameCodecTest check it); a preset's
    // cut is that mode, with the framing beside it only for a largest message of its own.
    const std::optional<std::string> frame = last("frame");
    std::optional<Framing> framing;
    if (frame) {
        const FramingParse parse = ParseFraming(*frame);
        refused = refused || mode || !parse.Value;
        if (parse.Value && !mode) {
            const DemoMode preset = PresetOf(*parse.Value);
            if (preset != DemoMode::Custom)
                mode = preset;
            if (preset == DemoMode::Custom || parse.Value->MaxMessage != MaxMessageBytes)
                framing = parse.Value;
        }
    }
    const std::optional<int32_t> port = expect(last("port"), ReferencePort);
    const bool v4 = given("4") || given("ipv4"), v6 = given("6") || given("ipv6");
    const std::optional<uint32_t> bind = expect(last("bind"), ReferenceAddress);
    const std::optional<std::string> connect = last("connect");
    if (connect && connect->find('%') != std::string::npos)
        return 0;  // a scope names an interface of the machine that runs this
    const bool connectV4 = connect && ReferenceAddress(*connect), connectV6 = connect && ReferenceIPv6(*connect);
    const std::optional<std::string> logFile = last("log-file");
    refused = refused || (v4 && v6) || (bind && (*bind != local || v6)) ||
              (connect && !connectV4 && !connectV6 && !ReferenceName(*connect)) || (connectV4 && v6) ||
              (connectV6 && v4) || (logFile && logFile->empty()) || (given("listen") && connect) ||
              (given("no-window") && !given("listen") && !connect);
    if (refused) {
        Expect(parsed.ExitStatus == 2, "a value the reference refuses is refused");
        return 0;
    }
    Expect(!parsed.ExitStatus, "what the reference takes is taken");
    const StartRequest& request = parsed.Request;
    Expect(request.Mode == mode, "the mode is the reference's");
    Expect(request.Frame == framing, "the framing is the one given");
    Expect(request.Port == port, "the port is the reference's number");
    Expect(request.Bind == (bind ? std::optional(NetAddress::V4(*bind)) : std::nullopt) && request.Connect == connect,
           "the addresses are the reference's");
    Expect(request.Families == (v4 ? AddressFamilies::V4Only : v6 ? AddressFamilies::V6Only : AddressFamilies::Both),
           "the families are the ones given");
    Expect(request.LogFile == logFile, "the log file is the bytes given");
    Expect(request.Listen == given("listen") && request.HexView == given("hex") &&
              parsed.NoWindow == given("no-window"),
          "the switches are the ones given");
    Expect(parsed.Platform == last("platform"), "the platform is the one given");
    return 0;
}
