#include "core/Recording.h"

#include "core/JsonFields.h"
#include "engine/ErrorTable.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written once this much is buffered: large enough for few system calls, small enough that
// the worker, which writes it, keeps pace with the disk.
constexpr size_t BufferLimit = size_t(1) << 16;

nlohmann::json ConnectionObject(uint32_t socket, const NetAddress& peer)
{
    return {{JsonFields::Socket, socket}, {JsonFields::Address, FormatAddress(peer)}, {JsonFields::Port, peer.Port}};
}

nlohmann::json LineObject(const std::string& time, int64_t elapsed)
{
    return {{JsonFields::Version, JsonFields::FormatVersion}, {JsonFields::Time, time}, {JsonFields::Elapsed, elapsed}};
}

// Texts here are ASCII but for a name given by the user; dumping never throws.
std::string Dump(const nlohmann::json& line)
{
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Recording::Recording(std::function<void(const std::string& line)> print) : Print(std::move(print)) {}

Recording::~Recording()
{
    Finish();
}

int Recording::Open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(Lock);
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    if (descriptor < 0)
        return errno;
    if (Descriptor >= 0)
        ::close(Descriptor);
    Descriptor = descriptor;
    WriteError = 0;
    Started = false;
    Buffer.clear();
    Connections.clear();
    EarlyBlocks.clear();
    Sending_.reset();
    Held.clear();
    return 0;
}

int Recording::Finish()
{
    std::string failure;
    int error;
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Descriptor >= 0) {
            WriteBuffer(failure);
            if (Descriptor >= 0 && ::close(Descriptor) != 0 && WriteError == 0) {
                WriteError = errno;
                failure = std::strerror(WriteError);
            }
            Descriptor = -1;
        }
        error = WriteError;
    }
    Report(failure);
    return error;
}

std::string Recording::OpenFailureText(const std::string& path, int error)
{
    return "cannot record to " + path + ": " + std::strerror(error);
}

Recording::Moment Recording::Now() const
{
    const auto elapsed = std::chrono::steady_clock::now() - Start;
    return {JsonFields::TimeText(std::chrono::system_clock::now()),
            int64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count())};
}

std::string Recording::DataLine(const Moment& when, uint32_t socket, const NetAddress& peer, bool in,
                                const uint8_t* data, size_t length)
{
    nlohmann::json line = LineObject(when.Time, when.Elapsed);
    line[JsonFields::Connection] = ConnectionObject(socket, peer);
    if (in)
        line[JsonFields::Event] = {"FD_READ"};
    line[JsonFields::Direction] = in ? "in" : "out";
    line[JsonFields::Bytes] = length;
    std::string base64;
    JsonFields::AppendBase64(base64, data, length);
    line[JsonFields::DataBase64] = std::move(base64);
    return Dump(line);
}

void Recording::Began(const TrafficStart& start)
{
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Descriptor < 0 || Started)
            return;  // one run per recording
        Started = true;
        Start = std::chrono::steady_clock::now();
        nlohmann::json line = LineObject(JsonFields::TimeText(std::chrono::system_clock::now()), 0);
        line[JsonFields::Kind] = JsonFields::RecordingKind;
        line[JsonFields::Role] = start.Server ? "server" : "client";
        line[JsonFields::Frame] = start.Framing;
        line[JsonFields::Address] = start.Address;
        line[JsonFields::Port] = start.Port;
        AddLine(Dump(line), true, failure);
    }
    Report(failure);
}

void Recording::Opened(uint32_t socket, const NetAddress& peer, bool accepted)
{
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (Descriptor < 0 || !Started)
            return;
        Connections[socket] = peer;
        const Moment when = Now();
        nlohmann::json line = LineObject(when.Time, when.Elapsed);
        line[JsonFields::Connection] = ConnectionObject(socket, peer);
        line[JsonFields::Event] = {accepted ? "FD_ACCEPT" : "FD_CONNECT"};
        AddLine(Dump(line), false, failure);
        if (const auto early = EarlyBlocks.find(socket); early != EarlyBlocks.end()) {
            for (const EarlyBlock& block : early->second)
                if (failure.empty())
                    AddLine(DataLine(block.When, socket, peer, false, reinterpret_cast<const uint8_t*>(block.Bytes.data()),
                                     block.Bytes.size()),
                            false, failure);
            EarlyBlocks.erase(early);
        }
    }
    Report(failure);
}

void Recording::Received(uint32_t socket, const uint8_t* data, size_t length)
{
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto connection = Connections.find(socket);
        if (Descriptor < 0 || connection == Connections.end())
            return;
        AddLine(DataLine(Now(), socket, connection->second, true, data, length), false, failure);
    }
    Report(failure);
}

void Recording::Sending(uint32_t socket, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(Lock);
    if (Descriptor < 0 || !Started)
        return;
    const auto connection = Connections.find(socket);
    Sending_ = Outgoing{socket, {Now(), std::string(reinterpret_cast<const char*>(data), length)},
                        connection != Connections.end(),
                        connection != Connections.end() ? connection->second : NetAddress{}};
}

void Recording::SendEnded(uint32_t socket, bool taken)
{
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(Lock);
        if (!Sending_ || Sending_->Socket != socket)
            return;
        Outgoing outgoing = std::move(*Sending_);
        Sending_.reset();
        std::vector<std::pair<std::string, bool>> held;
        held.swap(Held);
        const auto write = [&](const NetAddress& peer) {
            if (failure.empty())
                AddLine(DataLine(outgoing.Block.When, socket, peer, false,
                                 reinterpret_cast<const uint8_t*>(outgoing.Block.Bytes.data()), outgoing.Block.Bytes.size()),
                        false, failure);
        };
        // Before what came back meanwhile, even if its connection has closed since.
        if (taken && outgoing.Open)
            write(outgoing.Peer);
        for (auto& [line, flush] : held)
            if (failure.empty() && Descriptor >= 0)
                AddLine(std::move(line), flush, failure);
        // To a connection not yet told of: after its open line, which may have come meanwhile.
        if (taken && !outgoing.Open && Descriptor >= 0) {
            if (const auto connection = Connections.find(socket); connection != Connections.end())
                write(connection->second);
            else
                EarlyBlocks[socket].push_back(std::move(outgoing.Block));
        }
    }
    Report(failure);
}

void Recording::Closed(uint32_t socket, uint32_t error)
{
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto connection = Connections.find(socket);
        if (Descriptor < 0 || connection == Connections.end())
            return;
        const Moment when = Now();
        nlohmann::json line = LineObject(when.Time, when.Elapsed);
        line[JsonFields::Connection] = ConnectionObject(socket, connection->second);
        line[JsonFields::Event] = {"FD_CLOSE"};
        line[JsonFields::Error] = error;
        if (const ErrorRow* row = error != 0 ? FindErrorRow(error) : nullptr; row != nullptr && row->Name != nullptr)
            line[JsonFields::ErrorName] = row->Name;
        Connections.erase(connection);
        AddLine(Dump(line), true, failure);  // a connection's end is worth having on disk
    }
    Report(failure);
}

void Recording::AddLine(std::string&& line, bool flush, std::string& failure)
{
    if (Sending_) {
        Held.emplace_back(std::move(line), flush);
        return;
    }
    Buffer += line;
    Buffer += '\n';
    if (flush || Buffer.size() >= BufferLimit)
        WriteBuffer(failure);
}

void Recording::WriteBuffer(std::string& failure)
{
    size_t written = 0;
    while (written < Buffer.size() && Descriptor >= 0) {
        const ssize_t n = ::write(Descriptor, Buffer.data() + written, Buffer.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            WriteError = n < 0 ? errno : EIO;
            failure = std::strerror(WriteError);
            ::close(Descriptor);
            Descriptor = -1;
            break;
        }
        written += size_t(n);
    }
    Buffer.clear();
}

void Recording::Report(const std::string& failure)
{
    if (!failure.empty() && Print)
        Print("Recording Error: " + failure + "; the recording has ended, the program goes on.");
}
