#include "core/RecordingReader.h"

#include "core/Framing.h"
#include "core/JsonFields.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

using nlohmann::json;

std::string Q(const char* name)
{
    return std::string("\"") + name + "\"";
}

// The field of an object; null when it is absent.
const json* Field(const json& object, const char* name)
{
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// A whole number from lowest to highest; the problem otherwise.
std::optional<std::string> WholeNumber(const json& object, const char* name, int64_t lowest, int64_t highest,
                                       int64_t& value)
{
    const json* field = Field(object, name);
    if (field == nullptr)
        return "missing field " + Q(name);
    if (field->is_number_unsigned() && field->get<uint64_t>() <= uint64_t(highest))
        value = int64_t(field->get<uint64_t>());
    else if (field->is_number_integer() && !field->is_number_unsigned())
        value = field->get<int64_t>();
    else
        value = lowest - 1;
    if (!field->is_number_integer() || value < lowest || value > highest)
        return Q(name) + " must be a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    return std::nullopt;
}

std::optional<std::string> Text(const json& object, const char* name, std::string& value)
{
    const json* field = Field(object, name);
    if (field == nullptr)
        return "missing field " + Q(name);
    if (!field->is_string())
        return Q(name) + " must be a text";
    value = field->get<std::string>();
    return std::nullopt;
}

// What one line says, checked against what came before it.
class Checker {
public:
    explicit Checker(RecordedSession& session) : Session(session) {}

    std::optional<std::string> Take(const json& line, bool first)
    {
        if (!line.is_object())
            return std::string("not a JSON object");
        int64_t version = 0;
        if (auto problem = WholeNumber(line, JsonFields::Version, 1, INT64_MAX, version))
            return problem;
        if (version > JsonFields::FormatVersion)
            return "version " + std::to_string(version) + " is newer than this program reads (" +
                   std::to_string(JsonFields::FormatVersion) + ")";
        return first ? TakeFirst(line) : TakeEvent(line);
    }

    std::optional<std::string> Finish() const
    {
        if (Session.Connections.empty())
            return std::string("the recording holds no connection");
        return std::nullopt;
    }

private:
    std::optional<std::string> TakeFirst(const json& line)
    {
        std::string kind, role;
        if (Text(line, JsonFields::Kind, kind) || kind != JsonFields::RecordingKind)
            return "the first line is no recording's: it needs " + Q(JsonFields::Kind) + ": " +
                   Q(JsonFields::RecordingKind);
        if (auto problem = Text(line, JsonFields::Role, role))
            return problem;
        if (role != "client" && role != "server")
            return Q(JsonFields::Role) + " must be \"client\" or \"server\"";
        Session.Server = role == "server";
        if (auto problem = Text(line, JsonFields::Frame, Session.Framing))
            return problem;
        const FramingParse framing = ParseFraming(Session.Framing);
        if (!framing.Value)
            return Q(JsonFields::Frame) + ": " + framing.Problem;
        if (auto problem = Text(line, JsonFields::Address, Session.Address))
            return problem;
        if (!Session.Server && Session.Address.empty())
            return "a client's recording needs the server's " + Q(JsonFields::Address);
        int64_t port = 0;
        if (auto problem = WholeNumber(line, JsonFields::Port, 0, 65535, port))
            return problem;
        Session.Port = uint16_t(port);
        return std::nullopt;
    }

    std::optional<std::string> TakeEvent(const json& line)
    {
        int64_t elapsed = 0, socket = 0;
        if (auto problem = WholeNumber(line, JsonFields::Elapsed, 0, INT64_MAX, elapsed))
            return problem;
        const json* connection = Field(line, JsonFields::Connection);
        if (connection == nullptr)
            return "missing field " + Q(JsonFields::Connection);
        if (!connection->is_object())
            return Q(JsonFields::Connection) + " must be an object";
        if (auto problem = WholeNumber(*connection, JsonFields::Socket, 1, UINT32_MAX, socket))
            return Q(JsonFields::Connection) + ": " + *problem;
        const auto open = Open.find(uint32_t(socket));
        if (Field(line, JsonFields::Direction) != nullptr)
            return TakeBlock(line, open == Open.end() ? nullptr : &Session.Connections[open->second], socket, elapsed);

        const json* event = Field(line, JsonFields::Event);
        if (event == nullptr)
            return "missing field " + Q(JsonFields::Event) + " (or " + Q(JsonFields::Direction) + ")";
        if (!event->is_array() || event->empty() || !(*event)[0].is_string())
            return Q(JsonFields::Event) + " must be an array of event names";
        const std::string name = (*event)[0].get<std::string>();
        const std::string opening = Session.Server ? "FD_ACCEPT" : "FD_CONNECT";
        if (name == opening) {
            if (open != Open.end())
                return "connection " + std::to_string(socket) + " opened again before it closed";
            if (!Session.Server && !Session.Connections.empty())
                return std::string("a client's recording holds one connection");
            std::string address;
            int64_t port = 0;
            if (auto problem = Text(*connection, JsonFields::Address, address))
                return Q(JsonFields::Connection) + ": " + *problem;
            if (auto problem = WholeNumber(*connection, JsonFields::Port, 0, 65535, port))
                return Q(JsonFields::Connection) + ": " + *problem;
            Open[uint32_t(socket)] = Session.Connections.size();
            OpenedAt.push_back(elapsed);
            RecordedConnection recorded;
            recorded.Peer = address + " port " + std::to_string(port);
            Session.Connections.push_back(std::move(recorded));
            return std::nullopt;
        }
        if (name == "FD_CLOSE") {
            if (open == Open.end())
                return "a close for connection " + std::to_string(socket) + ", which was never opened";
            Session.Connections[open->second].PeerClosed = true;
            Open.erase(open);
            return std::nullopt;
        }
        return "event " + Q(name.c_str()) + " is not one a " + (Session.Server ? "server" : "client") +
               "'s recording holds (" + opening + ", FD_CLOSE, or a block with " + Q(JsonFields::Direction) + ")";
    }

    std::optional<std::string> TakeBlock(const json& line, RecordedConnection* connection, int64_t socket,
                                         int64_t elapsed)
    {
        std::string direction, base64;
        if (auto problem = Text(line, JsonFields::Direction, direction))
            return problem;
        if (direction != "in" && direction != "out")
            return Q(JsonFields::Direction) + " must be \"in\" or \"out\"";
        if (connection == nullptr)
            return "a block for connection " + std::to_string(socket) + ", which was never opened";
        int64_t bytes = 0;
        if (auto problem = WholeNumber(line, JsonFields::Bytes, 0, INT64_MAX, bytes))
            return problem;
        if (auto problem = Text(line, JsonFields::DataBase64, base64))
            return problem;
        std::string data;
        if (!JsonFields::DecodeBase64(base64, data))
            return Q(JsonFields::DataBase64) + " is no base64";
        if (uint64_t(bytes) != data.size())
            return Q(JsonFields::Bytes) + " says " + std::to_string(bytes) + ", but " + Q(JsonFields::DataBase64) +
                   " holds " + std::to_string(data.size());
        if (direction == "in") {
            connection->In += data;
        } else if (!data.empty()) {
            const int64_t opened = OpenedAt[size_t(connection - Session.Connections.data())];
            connection->Out.push_back({elapsed > opened ? elapsed - opened : 0, connection->In.size(), std::move(data)});
        }
        return std::nullopt;
    }

    RecordedSession& Session;
    std::map<uint32_t, size_t> Open;  // handle: index of the connection open under it
    std::vector<int64_t> OpenedAt;    // each connection's elapsed time at its open
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
// getline's buffer, grown as it needs.
struct LineBuffer {
    char* Data = nullptr;
    size_t Capacity = 0;
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(Data); }
};

}  // namespace

std::optional<RecordingProblem> ReadRecording(const std::string& path, RecordedSession& session)
{
    session = {};
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file)
        return RecordingProblem{0, std::strerror(errno)};
    Checker checker(session);
    LineBuffer buffer;
    uint64_t number = 0;
    for (;;) {
        errno = 0;
        const ssize_t length = getline(&buffer.Data, &buffer.Capacity, file.get());
        if (length < 0) {
            if (std::ferror(file.get()))
                return RecordingProblem{number, std::string("cannot be read: ") + std::strerror(errno)};
            break;
        }
        ++number;
        const char* text = buffer.Data;
        if (text[length - 1] != '\n')
            return RecordingProblem{number, "the last line is cut off (no line end)"};
        const json line = json::parse(text, text + length - 1, nullptr, false);
        if (line.is_discarded())
            return RecordingProblem{number, "not JSON"};
        if (std::optional<std::string> problem = checker.Take(line, number == 1))
            return RecordingProblem{number, *problem};
    }
    if (number == 0)
        return RecordingProblem{1, "the file is empty"};
    if (std::optional<std::string> problem = checker.Finish())
        return RecordingProblem{number, *problem};
    return std::nullopt;
}
