#include "core/SendRepeat.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto HalfMillisecond = std::chrono::microseconds(500);
// How far behind its schedule a repeat may fall and still catch up.
constexpr auto CatchUpLimit = std::chrono::milliseconds(5);
// While a block still goes out, the send looks again this soon.
constexpr auto WaitingLook = std::chrono::milliseconds(1);
// Between sends further apart than this, the repeat looks this often whether its
// recipient is still there, so that it ends promptly once it has gone.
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
    // The event loop waits in whole milliseconds for a timer of its own, rounded up, so
    // that a 1 ms period would come every 1.1 ms or so; the wake timer is due to the
    // microsecond, and the loop watches its descriptor. Without it the Qt timer serves.
    if (Precise.Create() == 0) {
        PreciseDue = std::make_unique<QSocketNotifier>(Precise.Descriptor(), QSocketNotifier::Read);
        QObject::connect(PreciseDue.get(), &QSocketNotifier::activated, [this] {
            Precise.Consume();
            OnTimer();
        });
    }
}

SendRepeat::~SendRepeat() = default;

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

const char* SendRepeat::GoneReason() const
{
    return Core.IsShuttingDown() ? "end of the program" : "the connection has gone";
}

void SendRepeat::OnTimer()
{
    if (!Running)
        return;
    if (!RecipientListed()) {
        Finish(GoneReason());
        return;
    }
    // The timer counts whole milliseconds, and the loop serves it a little late: a time
    // within half of one is due, so that the periods average out to what was asked.
    Clock::time_point now = Clock::now();
    if (now + HalfMillisecond < Due) {
        WaitForDue(now);
        return;
    }
    // The engine holds one block per connection: the send waits for the one before it, so
    // that a slow peer slows the repeat and nothing is refused or piles up.
    if (Core.SendPending(To.Socket)) {
        Due = now + WaitingLook;
        WaitForDue(now);
        return;
    }
    Core.Send(To, Text, Form);
    ++Sends;
    if (Request.Times && Sends >= *Request.Times) {
        Finish(nullptr);
        return;
    }
    // On schedule: a send that came late is made up for by the next one coming sooner,
    // but a schedule more than CatchUpLimit (or a period) behind starts again from now, so
    // that no burst follows a stall or a slow peer.
    const auto period = std::chrono::milliseconds(Request.EveryMs);
    Due += period;
    now = Clock::now();
    if (Due + std::max<Clock::duration>(period, CatchUpLimit) <= now + period)
        Due = now + period;
    WaitForDue(now);
}

void SendRepeat::WaitForDue(Clock::time_point now)
{
    const Clock::duration pause = std::clamp<Clock::duration>(Due - now, Clock::duration::zero(), LongestPause);
    if (PreciseDue && pause >= std::chrono::microseconds(1) && Precise.Arm(pause) == 0)
        return;
    Timer.start(int(std::chrono::round<std::chrono::milliseconds>(pause).count()));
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
