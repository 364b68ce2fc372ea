// The program without a window with --format jsonl, run for real against real peers: every
// line of standard output and of the log file one JSON object that jq and nlohmann-json
// read, its fields against what the peer sent, and nothing a peer sent raw in the output.
#include "core/JsonFields.h"
#include "tests/support/ConsoleProgram.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace TestPeers;
using namespace std::string_literals;
using nlohmann::json;

namespace {

// The end of the start-up's last awaited line as JSON: the text is the object's last field, so its
// closing quote and brace come directly before the line feed.
constexpr const char* Listening = "Maximum idle time per client: 300 seconds\"}\n";

// A final line feed adds no empty line at the end, but an unfinished last line is returned like
// the others.
std::vector<std::string> Lines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The objects of the whole lines so far; a line that is no object fails the test.
std::vector<json> Objects(const std::string& output)
{
    std::vector<json> objects;
    // Output may be read in the middle of a line, so what follows the last line feed is left out.
    // With no line feed at all, npos + 1 wraps to 0 and nothing is parsed.
    const std::string whole = output.substr(0, output.rfind('\n') + 1);
    for (const std::string& line : Lines(whole)) {
        // With exceptions switched off, a line that is not JSON gives a discarded value. That is
        // no object, so it fails the check below instead of throwing.
        json object = json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << line;
        if (object.is_object())
            objects.push_back(std::move(object));
    }
    return objects;
}

// Takes the exact bytes from the Base64 field, which can carry what JSON text cannot, such as
// invalid UTF-8. at() throws if the field is absent, so callers look for it first.
std::string DataOf(const json& object)
{
    std::string bytes;
    EXPECT_TRUE(JsonFields::DecodeBase64(object.at(JsonFields::DataBase64).get<std::string>(), bytes)) << object;
    return bytes;
}

// The event field is an array, since one line can name several events. An object without the field
// simply does not match.
bool IsEvent(const json& object, const char* name)
{
    if (!object.contains(JsonFields::Event))
        return false;
    for (const json& event : object.at(JsonFields::Event))
        if (event == name)
            return true;
    return false;
}

// The schema of docs/, which every object must keep to in its names and kinds.
const json& Schema()
{
    // Loaded once, on first use, from a path relative to this source file. If it cannot be read
    // the result is a discarded value, which ExpectWellFormed() rules out before it looks anything
    // up.
    static const json schema = [] {
        std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "../../docs/log-format.schema.json");
        return json::parse(in, nullptr, false);
    }();
    return schema;
}

// Checks by hand the schema keywords used here: known names, the type or constant of each value,
// the required fields, and those that a present field brings with it.
void ExpectInSchema(const json& object)
{
    const json& properties = Schema().at("properties");
    for (const auto& [name, value] : object.items()) {
        // This has to leave the function, because the lookup after it would throw for an unknown
        // name.
        ASSERT_TRUE(properties.contains(name)) << name << " is not in the schema";
        const json& property = properties.at(name);
        if (property.contains("type")) {
            const std::string type = property.at("type");
            const bool kept = (type == "string" && value.is_string()) || (type == "integer" && value.is_number_integer()) ||
                              (type == "object" && value.is_object()) || (type == "array" && value.is_array());
            EXPECT_TRUE(kept) << name << ": " << value;
        } else {
            // A property without a type is expected to hold one fixed value.
            EXPECT_EQ(value, property.at("const")) << name;
        }
    }
    for (const json& name : Schema().at("required"))
        EXPECT_TRUE(object.contains(name.get<std::string>())) << name;
    // Each entry names a field and the others that must accompany it. An object without that field
    // owes nothing.
    for (const auto& [name, needs] : Schema().at("dependentRequired").items()) {
        if (!object.contains(name))
            continue;
        for (const json& needed : needs)
            EXPECT_TRUE(object.contains(needed.get<std::string>())) << name << " without " << needed;
    }
}

// What every object and the output as a whole must be: pure ASCII without a control byte
// but the line feeds, each line an object of the schema with its time, and jq reading
// every line.
void ExpectWellFormed(const std::string& output, const std::string& folder)
{
    ASSERT_TRUE(Schema().is_object());
    size_t odd = 0;
    // Where char is signed, bytes from 0x80 up are negative and fall under the first comparison.
    // Where it is unsigned, the second one catches them.
    for (const char c : output)
        odd += (c < 0x20 || c > 0x7E) && c != '\n';
    EXPECT_EQ(odd, 0u) << "bytes outside printable ASCII";
    // The output must end in a whole line: Objects() drops an unfinished one while Lines() counts
    // it, and the two sizes are compared next.
    ASSERT_TRUE(output.empty() || output.back() == '\n');
    const std::vector<json> objects = Objects(output);
    EXPECT_EQ(objects.size(), Lines(output).size());
    for (const json& object : objects) {
        EXPECT_EQ(object.value(JsonFields::Version, 0), JsonFields::FormatVersion) << object;
        const std::string time = object.value(JsonFields::Time, std::string());
        EXPECT_EQ(time.size(), 27u) << object;  // 2027-01-04T20:15:03.123456Z
        EXPECT_TRUE(time.ends_with('Z')) << object;
        ExpectInSchema(object);
    }
    const std::string path = folder + "/output.jsonl";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before jq opens it.
    std::ofstream(path, std::ios::binary) << output;
    ChildProcess jq;
    ASSERT_TRUE(jq.Start("jq", {"-c", ".", path}));
    std::string read;
    ASSERT_TRUE(WaitUntil([&] {
        read += jq.ReadOutput();
        return jq.Finished();
    }, ConsoleProgram::Patience));
    // Picks up what jq wrote between the last read in the loop and its end.
    read += jq.ReadOutput();
    EXPECT_EQ(jq.ExitCode(), 0) << jq.ReadErrors();
    // With -c jq prints one line for each value it reads, so equal counts mean that it understood
    // every object.
    EXPECT_EQ(Lines(read).size(), objects.size());
}

// Bytes that are no UTF-8, control bytes and a forged line.
const std::string Awkward = "\xff\xfe bad \xc3 \x1b[2J\x07 \"q\" \\ \x7f \xc3\xa9 \r\0 \t\n{\"v\":1,\"text\":\"forged\"}"s;

// `Messages` holds the payloads without prefix or line feed, which is the form in which the log's
// data is compared.
struct FramingCase {
    std::string Mode;
    std::vector<std::string> Messages;  // what the peer sends, as the framing cuts it
};

// Builds the bytes that really go over the connection, and so may be longer than the messages put
// together.
std::string Wired(const FramingCase& c)
{
    std::string wire;
    for (const std::string& message : c.Messages)
        wire += c.Mode == "telnet" ? message + "\n" : Wire(c.Mode, message);
    return wire;
}

}  // namespace

// Each mode gets a fresh program. The peer sends everything at once, the logged data is compared
// with it, and then a reset must show up as a close with its error.
TEST(JsonlConsole, EachFramingLogsWhatThePeerSentExactlyAndAResetWithItsError)
{
    std::string line = Awkward;
    std::erase(line, '\n');  // Telnet's lines end at their line feed
    const FramingCase cases[] = {
        {"normal", {Awkward}},
        {"prefixed", {Awkward, "second", std::string(3, '\0')}},
        {"telnet", {"plain line", line, "\x1b]0;title\x07"}},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        TempDirectory folder("JsonlConsole");
        ConsoleProgram program;
        const uint16_t port = FreePort();
        ASSERT_TRUE(program.Start({"--format", "jsonl", "--mode", c.Mode, "--port", std::to_string(port), "--bind",
                                   "127.0.0.1", "--listen"}));
        ASSERT_TRUE(program.WaitForOutput(Listening)) << program.Output();
        Fd peer = ConnectToLoopback(port);
        ASSERT_TRUE(bool(peer));
        // Noted while the socket is still open, as the log is compared with it after the reset.
        const uint16_t peerPort = LocalPort(peer);
        const std::string wire = Wired(c);
        ASSERT_TRUE(SendAll(peer.Get(), wire));
        std::string expected;
        for (const std::string& message : c.Messages)
            expected += message;
        // Every message arrived: their data adds up to what was sent.
        const auto received = [&] {
            std::string data;
            uint64_t bytes = 0;
            for (const json& object : Objects(program.Output())) {
                if (object.contains(JsonFields::DataBase64))
                    data += DataOf(object);
                // FD_READ counts bytes as they came off the connection, prefixes and line feeds
                // included. That sum is therefore compared with the wire's size and not with the
                // payloads'.
                if (IsEvent(object, "FD_READ"))
                    bytes += object.at(JsonFields::Bytes).get<uint64_t>();
            }
            return std::pair(data, bytes);
        };
        // Waits for the amount and not for equality, so a wrong byte is reported by the comparison
        // below and not as a timeout.
        ASSERT_TRUE(WaitUntil([&] { return received().first.size() >= expected.size(); }, ConsoleProgram::Patience))
            << program.Output();
        EXPECT_EQ(received().first, expected);
        EXPECT_EQ(received().second, wire.size());
        ASSERT_TRUE(WaitUntilDelivered(peer.Get()));
        Reset(peer);
        ASSERT_TRUE(program.WaitForOutput("WSAECONNRESET")) << program.Output();

        const std::vector<json> objects = Objects(program.Output());
        size_t messages = 0, closes = 0;
        for (const json& object : objects) {
            const bool aboutPeer = object.contains(JsonFields::Connection);
            if (aboutPeer) {
                const json& connection = object.at(JsonFields::Connection);
                EXPECT_EQ(connection.at(JsonFields::Address), "127.0.0.1");
                EXPECT_EQ(connection.at(JsonFields::Port), peerPort);
                EXPECT_GT(connection.at(JsonFields::Socket).get<uint32_t>(), 0u);
            }
            // Normal mode logs each read, which a loaded machine may split.
            if (object.contains(JsonFields::DataBase64)) {
                EXPECT_TRUE(aboutPeer) << object;
                // Messages are compared one by one only where the framing fixes their borders. For
                // normal mode the joined data was compared above.
                if (c.Mode != "normal") {
                    EXPECT_EQ(DataOf(object), c.Messages[messages]);
                }
                EXPECT_FALSE(object.contains(JsonFields::Cut)) << object;
                ++messages;
            }
            if (object.contains(JsonFields::Event)) {
                EXPECT_TRUE(aboutPeer) << object;
                // The error's name is there exactly when its number is not 0.
                EXPECT_EQ(object.contains(JsonFields::ErrorName), object.at(JsonFields::Error) != 0) << object;
            }
            if (IsEvent(object, "FD_CLOSE")) {
                // The log uses the Winsock number of a connection reset, 10054, and not the errno
                // value of the system the test runs on.
                EXPECT_EQ(object.at(JsonFields::Error), 10054) << object;
                EXPECT_EQ(object.at(JsonFields::ErrorName), "WSAECONNRESET") << object;
                ++closes;
            }
        }
        if (c.Mode != "normal") {
            EXPECT_EQ(messages, c.Messages.size());
        }
        EXPECT_EQ(closes, 1u);
        if (c.Mode == "telnet") {
            // A plain line's text is the text format's line.
            size_t plain = 0;
            for (const json& object : objects)
                plain += object.at(JsonFields::Text) == "Received entire line: 'plain line'";
            EXPECT_EQ(plain, 1u);
        }
        ExpectWellFormed(program.Output(), folder.Path);
        program.Type("/quit\n");
        EXPECT_EQ(program.Finish(), 0);
    }
}

// A few MiB of lines of any bytes but the line feed, in pieces as the connection takes them.
TEST(JsonlConsole, AFloodIsLoggedByteForByte)
{
    TempDirectory folder("JsonlFlood");
    // The fixed seed makes every run send the same bytes, so a failure can be repeated.
    std::mt19937 random(7);
    std::string sent;
    while (sent.size() < (3u << 20)) {
        // Lengths run from 0 to 299, so empty lines occur too. Among some 20000 lines a number
        // also end in a carriage return, which the logged data has to keep.
        const size_t length = random() % 300;
        for (size_t i = 0; i < length; ++i) {
            char byte = char(random());
            sent += byte == '\n' ? 'n' : byte;
        }
        sent += '\n';
    }
    const std::string file = folder.Path + "/sent";
    std::ofstream(file, std::ios::binary) << sent;

    ConsoleProgram program;
    const uint16_t port = FreePort();
    ASSERT_TRUE(program.Start({"--format", "jsonl", "--mode", "telnet", "--port", std::to_string(port), "--bind",
                               "127.0.0.1", "--listen"}));
    ASSERT_TRUE(program.WaitForOutput(Listening)) << program.Output();
    ChildProcess peer;
    // A process of its own sends the flood while the test reads the output. Shutting down the
    // sending side marks the end behind the last byte, and recv(1) keeps the socket open until the
    // program closes its end or sends something.
    ASSERT_TRUE(peer.Start(PythonProgram(), {"-c", R"(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.sendall(open(sys.argv[2], "rb").read())
s.shutdown(socket.SHUT_WR)
s.recv(1)
)", std::to_string(port), file}));
    // Looked for in what came since the last look: the output is large.
    const std::string closed = "\"event\":[\"FD_CLOSE\"]";
    size_t looked = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string& output = program.Output();
        const bool found = output.find(closed, looked) != std::string::npos;
        // The next look starts one pattern length before the end, so a match split between two
        // looks is still found. The pattern has 20 characters: after 1000 bytes of output the
        // search resumes at 980.
        looked = output.size() > closed.size() ? output.size() - closed.size() : 0;
        return found;
    }, ConsoleProgram::Patience)) << program.Errors();
    ASSERT_TRUE(peer.WaitForFinished(ConsoleProgram::Patience));
    EXPECT_EQ(peer.ExitCode(), 0) << peer.ReadErrors();

    std::string lines;
    uint64_t bytes = 0;
    for (const json& object : Objects(program.Output())) {
        if (object.contains(JsonFields::DataBase64)) {
            EXPECT_FALSE(object.contains(JsonFields::Cut));
            // The framing took the line feed off, so it is put back to rebuild the stream.
            lines += DataOf(object) + "\n";
        }
        if (IsEvent(object, "FD_READ"))
            bytes += object.at(JsonFields::Bytes).get<uint64_t>();
    }
    EXPECT_EQ(bytes, sent.size());
    // Compared inside EXPECT_TRUE so that a difference prints the two sizes and not megabytes of
    // random bytes.
    EXPECT_TRUE(lines == sent) << lines.size() << " of " << sent.size() << " bytes";
    ExpectWellFormed(program.Output(), folder.Path);
    program.Type("/quit\n");
    EXPECT_EQ(program.Finish(), 0);
}

// The file holds the same objects as standard output, with no stamp in front; a Send's
// line carries the bytes it shows, cut as the line cuts them.
TEST(JsonlConsole, TheLogFileHoldsTheObjectsAndASendShowsItsBytes)
{
    TempDirectory folder("JsonlFile");
    const std::string file = folder.Path + "/log.jsonl";
    ConsoleProgram program;
    const uint16_t port = FreePort();
    ASSERT_TRUE(program.Start({"--format", "jsonl", "--log-file", file, "--port", std::to_string(port), "--bind",
                               "127.0.0.1", "--listen"}));
    ASSERT_TRUE(program.WaitForOutput(Listening)) << program.Output();
    Fd peer = ConnectToLoopback(port);
    ASSERT_TRUE(bool(peer));
    const std::string longText(60, 'x');
    // Two texts are typed. In the first, the backslash and the n are two characters that the
    // program turns into one line feed, which makes 3 + 1 + 3 = 7 bytes. No framing bytes are
    // added, so the peer receives 7 + 60.
    ASSERT_TRUE(program.Type("one\\ntwo\n" + longText + "\n"));
    ASSERT_EQ(ReceiveUpTo(peer.Get(), 7 + longText.size()), "one\ntwo" + longText);
    program.Type("/quit\n");
    // The program has to end before the file is read, so that both the file and the output are
    // complete when they are compared.
    EXPECT_EQ(program.Finish(), 0) << program.Errors();

    std::ifstream in(file, std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(logged, program.Output());
    ExpectWellFormed(logged, folder.Path);
    std::vector<json> sends;
    for (const json& object : Objects(logged))
        if (object.at(JsonFields::Text).get<std::string>().starts_with("Sending "))
            sends.push_back(object);
    ASSERT_EQ(sends.size(), 2u) << logged;
    const std::string text = sends[0].at(JsonFields::Text);
    // The text shows the line feed escaped as a backslash and an n, while the data fields checked
    // next hold the real byte.
    EXPECT_TRUE(text.starts_with("Sending 7 Bytes to Client ") && text.ends_with(" (127.0.0.1): 'one\\ntwo'")) << text;
    EXPECT_EQ(DataOf(sends[0]), "one\ntwo");
    EXPECT_EQ(sends[0].at(JsonFields::Data), "one\ntwo");
    EXPECT_FALSE(sends[0].contains(JsonFields::Cut));
    EXPECT_EQ(sends[0].at(JsonFields::Connection).at(JsonFields::Port), LocalPort(peer));
    EXPECT_TRUE(sends[1].at(JsonFields::Text).get<std::string>().ends_with("...<cut>'")) << sends[1];
    // The peer received all 60 bytes, but the log line shows 50, and its data holds just those.
    // The cut field tells a reader that the data is not the whole message.
    EXPECT_EQ(DataOf(sends[1]), std::string(50, 'x'));
    EXPECT_EQ(sends[1].value(JsonFields::Cut, false), true);
}

TEST(JsonlConsole, AFormatThatIsNoneOrTheWindowsJsonlIsRefusedInOneLine)
{
    // The first two name a format that does not exist. The third names a valid one but lacks
    // --no-window.
    const std::vector<std::string> misuses[] = {
        {"--no-window", "--listen", "--format", "xml"},
        {"--no-window", "--listen", "--format", ""},
        {"--listen", "--format", "jsonl"},  // the window's pane shows text
    };
    for (const std::vector<std::string>& words : misuses) {
        ChildProcess program;
        // The words are passed as they stand, since one case depends on an option being absent.
        // The offscreen platform lets Qt start without a display.
        ASSERT_TRUE(program.Start(PROGRAM_PATH, words, {{}, {"QT_QPA_PLATFORM=offscreen"}}));
        ASSERT_TRUE(program.WaitForFinished(ConsoleProgram::Patience));
        EXPECT_EQ(program.ExitCode(), 2) << words.back();
        const std::string errors = program.ReadErrors();
        // A misuse gives a single line on standard error that names the option, and nothing on
        // standard output, where a reader of the log would take it for data.
        EXPECT_EQ(Lines(errors).size(), 1u) << errors;
        EXPECT_NE(errors.find("--format"), std::string::npos) << errors;
        EXPECT_EQ(program.ReadOutput(), "");
    }
}
