#include "core/SendRepeat.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// While a block still goes out, or until the next send, the repeat looks again this soon
// at most: often enough to end promptly once its recipient has gone.
constexpr auto WaitingLook = std::chrono::milliseconds(1);
constexpr auto LongestPause = std::chrono::milliseconds(50);

}  // namespace

std::optional<uint64_t> ParseRepeatNumber(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<uint64_t>::max();
    return value;
}

SendRepeat::SendRepeat(NetworkCore& core, std::function<void()> ended) : Core(core), Ended(std::move(ended))
{
    Timer.setSingleShot(true);
    Timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Timer, &QTimer::timeout, [this] { OnTimer(); });
}

bool SendRepeat::Start(const Recipient& recipient, const std::string& text, SendForm form, RepeatRequest request)
{
    if (Running) {
        Core.Print("Error: A repeat is running already; stop it first.");
        return false;
    }
    if (request.Times && (*request.Times < 1 || *request.Times > MaxRepeatTimes)) {
        Core.Print("Error: Repeat: the count must be a whole number from 1 to %" PRIu64 "; nothing was started.",
                   MaxRepeatTimes);
        return false;
    }
    if (request.EveryMs < 1 || request.EveryMs > MaxRepeatEveryMs) {
        Core.Print("Error: Repeat: the period must be a whole number of ms from 1 to %" PRIu64 "; nothing was started.",
                   MaxRepeatEveryMs);
        return false;
    }
    if (!Core.CheckSendText(text, form))
        return false;
    To = recipient;
    if (!RecipientListed()) {
        Core.Print("Not connected!");
        return false;
    }
    Text = text;
    Form = form;
    Request = request;
    Sends = 0;
    BytesAtStart = Core.SendBytesTaken();
    Running = true;
    Due = Clock::now();
    OnTimer();  // the first send goes at once
    return true;
}

void SendRepeat::Stop(const char* reason)
{
    if (Running)
        Finish(reason);
}

bool SendRepeat::RecipientListed()
{
    if (Core.IsShuttingDown() || Core.Engine().ListConnections(Listed) != 0)
        return false;
    if (To.Socket == 0 && Core.IsServer())
        return !Listed.empty();
    return std::any_of(Listed.begin(), Listed.end(), [this](const ListedSocket& listed) {
        return listed.Socket == To.Socket && (To.Identity == 0 || listed.Identity == To.Identity);
    });
}

void SendRepeat::OnTimer()
{
    if (!Running)
        return;
    if (!RecipientListed()) {
        Finish(Core.IsShuttingDown() ? "end of the program" : "the connection has gone");
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now < Due) {
        WaitUntilDue(now);
        return;
    }
    // The engine holds one block per connection: the next one waits for it, so that a slow
    // peer slows the repeat and nothing is refused or piles up.
    if (Core.SendPending(To.Socket)) {
        Timer.start(WaitingLook);
        return;
    }
    Core.Send(To, Text, Form);
    ++Sends;
    if (Request.Times && Sends >= *Request.Times) {
        Finish(nullptr);
        return;
    }
    // On schedule; a send that came a whole period late starts the schedule again, so that
    // no burst follows a stall.
    Due += std::chrono::milliseconds(Request.EveryMs);
    if (Due <= now)
        Due = now + std::chrono::milliseconds(Request.EveryMs);
    WaitUntilDue(Clock::now());
}

void SendRepeat::WaitUntilDue(std::chrono::steady_clock::time_point now)
{
    const auto pause = std::min<Clock::duration>(Due - now, LongestPause);
    // A part of a millisecond waits a whole one: the timer counts in them.
    Timer.start(std::max<int>(0, int(std::chrono::ceil<std::chrono::milliseconds>(pause).count())));
}

void SendRepeat::Finish(const char* reason)
{
    Running = false;
    Timer.stop();
    const uint64_t bytes = Core.SendBytesTaken() - BytesAtStart;
    if (reason == nullptr)
        Core.Print("Repeat done: %" PRIu64 " sends, %" PRIu64 " Bytes.", Sends, bytes);
    else
        Core.Print("Repeat stopped (%s): %" PRIu64 " sends, %" PRIu64 " Bytes.", reason, Sends, bytes);
    if (Ended)
        Ended();
}
