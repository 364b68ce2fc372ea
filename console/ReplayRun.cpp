/*
 * Plays a recorded session against live peers: sends its outgoing blocks again and compares the
 * incoming bytes with the recorded ones. Start listens or connects and starts a timer, whose Step
 * sends what is due and decides whether the run has matched, differed or stalled. Opened, Received
 * and Closed note each connection's progress under Lock, the state Step judges by. Whichever way
 * the run ends, the result goes through Finish, once.
 */
#include "console/ReplayRun.h"

#include "core/AddressTexts.h"
#include "core/Framing.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

// How often the sends and the end are looked at: often enough for the recorded timing.
constexpr int PaceMs = 2;
// Blocks sent to one connection in one look, so that the loop still serves the log.
constexpr int BlocksPerStep = 64;

std::string HexByte(uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

std::string Plural(uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Connections is sized from the member Session, not from the parameter, which has been moved from
// by then; Session must therefore be declared before Connections in the class.
ReplayRun::ReplayRun(NetworkCore& network, RecordedSession session, ReplaySettings settings,
                     std::function<void(int status)> finished)
    : Network(network),
      Session(std::move(session)),
      Settings(std::move(settings)),
      Finished(std::move(finished)),
      Connections(Session.Connections.size())
{
    // The lambda captures this without a context object; that holds because Pace is a member and
    // its connections end with it.
    QObject::connect(&Pace, &QTimer::timeout, [this] { Step(); });
}

void ReplayRun::Start()
{
    if (const FramingParse framing = ParseFraming(Session.Framing); framing.Value)
        Network.SetFraming(*framing.Value);  // the log cuts messages as the recording's did
    // Watching begins before Listen or Connect, so that the first Opened cannot be missed.
    Network.WatchTraffic(this);
    {
        // The stall clock starts here, so a connection that never comes also runs into the
        // timeout.
        std::lock_guard<std::mutex> lock(Lock);
        LastProgress = std::chrono::steady_clock::now();
    }
    // A port or address in Settings takes precedence over the recorded one.
    const int32_t port = Settings.Port.value_or(Session.Port);
    if (Session.Server) {
        if (Settings.Bind)
            Network.Listen(*Settings.Bind, FormatAddress(*Settings.Bind), port);
        else
            Network.Listen(NetAddress{}, Network.AnyAddressText(), port);
    } else {
        Network.Connect(Settings.Server.value_or(Session.Address), port);
    }
    // Without a worker nothing would ever open, so the run ends at once: Finished is then called
    // before Start returns, and the timer never starts.
    if (!Network.IsWorkerRunning()) {
        Finish(Differs, Session.Server ? "could not listen on port " + std::to_string(port)
                                       : std::string("connection 1 could not be made"));
        return;
    }
    Pace.start(PaceMs);
}

// A last Step comes first, since what arrived before the end may already complete the match or
// hold a difference. It takes Lock itself, so it must be called before the lock below.
void ReplayRun::WorkerEnded()
{
    Step();
    if (Done)
        return;
    // Nothing more can come: what is still awaited is the difference.
    std::string line;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Closed leaves Socket set, so 0 means the connection never opened; the first such one is
        // reported ahead of a Difference.
        for (size_t i = 0; i < Connections.size() && line.empty(); ++i)
            if (Connections[i].Socket == 0)
                line = "connection " + std::to_string(i + 1) + " could not be made";
        if (line.empty())
            line = Difference.value_or("the connections ended before everything recorded had happened");
    }
    Finish(Differs, line);
}

// Connections are paired with the recorded ones by order of opening alone; the peer's address is
// not looked at. With two recorded, a third gives "connection 3 was not recorded" and stays out of
// BySocket, so its bytes and its close are ignored.
void ReplayRun::Opened(uint32_t socket, const NetAddress&, bool)
{
    std::lock_guard<std::mutex> lock(Lock);
    const size_t index = OpenedCount++;
    if (index >= Connections.size()) {
        Differ("connection " + std::to_string(index + 1) + " was not recorded: the recording has " +
               Plural(Connections.size(), "connection", "connections"));
        return;
    }
    Connections[index].Socket = socket;
    Connections[index].OpenedAt = std::chrono::steady_clock::now();
    BySocket[socket] = index;
    LastProgress = std::chrono::steady_clock::now();
}

void ReplayRun::Received(uint32_t socket, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = BySocket.find(socket);
    if (found == BySocket.end() || Difference)
        return;
    Progress& progress = Connections[found->second];
    const std::string& expected = Session.Connections[found->second].In;
    const std::string name = "connection " + std::to_string(found->second + 1);
    const uint64_t left = expected.size() - progress.Received;
    // Only bytes that both sides have can be compared. With 10 recorded, 8 already received and 5
    // arriving, common is 2; if those agree, the difference is "3 bytes more than recorded".
    const size_t common = size_t(std::min<uint64_t>(left, length));
    const auto* want = reinterpret_cast<const uint8_t*>(expected.data()) + progress.Received;
    for (size_t i = 0; i < common; ++i)
        if (want[i] != data[i]) {
            // The offset counts from 0 over the whole connection, not within this piece of data.
            Differ(name + " differs at byte " + std::to_string(progress.Received + i) + ": expected " + HexByte(want[i]) +
                   ", got " + HexByte(data[i]));
            return;
        }
    progress.Received += common;
    BytesReceived += common;
    LastProgress = std::chrono::steady_clock::now();
    if (length > common)
        Differ(name + " got " + Plural(length - common, "byte", "bytes") + " more than recorded");
}

void ReplayRun::Closed(uint32_t socket, uint32_t)
{
    std::lock_guard<std::mutex> lock(Lock);
    const auto found = BySocket.find(socket);
    if (found == BySocket.end())
        return;
    const size_t index = found->second;
    // The handle is forgotten, so that a later connection with the same number is not taken for
    // this one.
    BySocket.erase(found);
    Progress& progress = Connections[index];
    const RecordedConnection& recorded = Session.Connections[index];
    progress.Closed = true;
    LastProgress = std::chrono::steady_clock::now();
    const std::string name = "connection " + std::to_string(index + 1);
    if (progress.Received < recorded.In.size())
        Differ(name + " ended at byte " + std::to_string(progress.Received) + ", expected " +
               std::to_string(recorded.In.size() - progress.Received) + " more bytes");
    else if (progress.NextBlock < recorded.Out.size())
        Differ(name + " ended before " + Plural(recorded.Out.size() - progress.NextBlock, "recorded block was", "recorded blocks were") +
               " sent");
}

// Needs Lock held. The first difference stays: a close that follows a wrong byte does not replace
// the report of that byte.
void ReplayRun::Differ(std::string text)
{
    if (!Difference)
        Difference = std::move(text);
}

void ReplayRun::Step()
{
    if (Done)
        return;
    if (Network.TakeConnectionsChanged())
        Network.RefreshSnapshot();  // so that each send's log line names its peer
    const auto now = std::chrono::steady_clock::now();
    bool timedWait = false;  // a block waits for its recorded time, which is no stall
    for (size_t i = 0; i < Connections.size(); ++i) {
        for (int sent = 0; sent < BlocksPerStep; ++sent) {
            uint32_t socket = 0;
            const RecordedBlock* block = nullptr;
            {
                // Lock covers only the choice of a block. Send must run without it, because
                // Received and Closed take the same mutex and may be called before Send returns.
                std::lock_guard<std::mutex> lock(Lock);
                const Progress& progress = Connections[i];
                const RecordedConnection& recorded = Session.Connections[i];
                if (Difference || progress.Socket == 0 || progress.Closed || progress.NextBlock >= recorded.Out.size())
                    break;
                // Points into Session, which is only read during the run, so it stays valid after
                // the lock is released.
                block = &recorded.Out[progress.NextBlock];
                if (progress.Received < block->InBefore)
                    break;  // the bytes recorded before it have not all come
                if (Settings.Speed > 0) {
                    // Times count from this connection's own opening: a block at 1,000,000 us with
                    // Speed 2 is due 500,000 us after it. A Speed of 0 skips the wait, but not the
                    // wait for InBefore.
                    const auto due = progress.OpenedAt + std::chrono::microseconds(int64_t(double(block->AtUs) / Settings.Speed));
                    if (now < due) {
                        timedWait = true;
                        break;
                    }
                }
                socket = progress.Socket;
            }
            // The engine takes one block at a time to a peer and would refuse the next.
            if (Network.SendPending(socket))
                break;
            {
                // Counted as sent before it goes: the peer may answer and close before Send returns.
                std::lock_guard<std::mutex> lock(Lock);
                ++Connections[i].NextBlock;
            }
            Network.Send(Recipient{socket, 0}, block->Bytes, SendForm::Framed);
            BytesSent += block->Bytes.size();
            std::lock_guard<std::mutex> lock(Lock);
            LastProgress = std::chrono::steady_clock::now();
        }
    }

    std::string line;
    int status = Differs;
    {
        std::lock_guard<std::mutex> lock(Lock);
        // LastProgress is shared by all connections, so while one waits for a block's time, no
        // other is judged stalled. A recorded pause may thus be longer than Timeout.
        if (timedWait)
            LastProgress = now;
        std::optional<size_t> waiting;  // the first connection that is not done
        for (size_t i = 0; i < Connections.size() && !waiting; ++i) {
            const Progress& progress = Connections[i];
            const RecordedConnection& recorded = Session.Connections[i];
            // A close is awaited only where the recording has the peer closing; otherwise a
            // connection still open counts as done.
            const bool done = progress.Socket != 0 && progress.NextBlock == recorded.Out.size() &&
                              progress.Received == recorded.In.size() && (!recorded.PeerClosed || progress.Closed);
            if (!done)
                waiting = i;
        }
        // A difference outranks a match: surplus bytes leave every count complete, yet the run has
        // failed.
        if (Difference) {
            line = *Difference;
        } else if (!waiting) {
            status = Matched;
            line = (Connections.size() == 1 ? std::string("the connection matched")
                                            : "all " + std::to_string(Connections.size()) + " connections matched") +
                   " (" + std::to_string(BytesSent) + " bytes sent, " + std::to_string(BytesReceived) +
                   " bytes received as recorded)";
        } else if (now - LastProgress > Settings.Timeout) {
            line = StallText(*waiting);
        } else {
            return;
        }
    }
    Finish(status, line);
}

// Needs Lock held and a connection that is not done. Missing bytes are tested before unsent
// blocks, because a block may be held back by just those bytes. With both complete, only the
// peer's close can be lacking.
std::string ReplayRun::StallText(size_t index) const
{
    const Progress& progress = Connections[index];
    const RecordedConnection& recorded = Session.Connections[index];
    const std::string name = "connection " + std::to_string(index + 1);
    const std::string seconds =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Settings.Timeout).count()) + " s";
    if (progress.Socket == 0)
        return name + (Session.Server ? " was not accepted within " : " did not connect within ") + seconds;
    if (progress.Received < recorded.In.size())
        return name + " timed out at byte " + std::to_string(progress.Received) + ", expected " +
               std::to_string(recorded.In.size() - progress.Received) + " more bytes (none came for " + seconds + ")";
    if (progress.NextBlock < recorded.Out.size())
        return name + " could not send its block " + std::to_string(progress.NextBlock + 1) + " within " + seconds;
    return name + " was not closed by the peer within " + seconds + ", as recorded";
}

// Must be called without Lock. Done is set before Finished runs, so a Step or WorkerEnded that
// follows from it returns without a second result.
void ReplayRun::Finish(int status, const std::string& line)
{
    if (Done)
        return;
    Done = true;
    Pace.stop();
    Network.Print("Replay: %s", line.c_str());
    Finished(status);
}
