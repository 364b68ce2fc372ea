#pragma once
// Repeat: one Send made again and again, a number of times or until stopped, one every
// so many milliseconds. Each send goes only once the block before it has gone out to its
// recipient (the engine holds one block per connection and would refuse the next), so a
// slow peer slows the repeat down and nothing piles up. Every send is logged as Send logs
// it; the end gives one total line. The core owns one and stops it on Close Socket, a mode
// change and its shutdown; it stops by itself once its recipient has gone.
//
// Owner and threads: the network core's owner's thread, whose event loop runs its timer.

#include "core/NetworkCore.h"
#include "engine/EngineTypes.h"
#include "engine/PreciseTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RepeatRequest {
    std::optional<uint64_t> Times;  // none: until stopped
    uint64_t EveryMs = 0;
};

// A repeat ends after at most this many sends; more has to be until stopped.
constexpr uint64_t MaxRepeatTimes = 1000000;
// The longest pause between two sends: a day.
constexpr uint64_t MaxRepeatEveryMs = 86400000;

// A count or a period as typed: decimal digits only, blanks around them allowed; a number
// too big for 64 bits gives the largest value, which no range allows. None for anything
// else.
std::optional<uint64_t> ParseRepeatNumber(std::string_view text);

class SendRepeat {
public:
    // ended: after each total line.
    SendRepeat(NetworkCore& core, std::function<void()> ended);
    ~SendRepeat();
    SendRepeat(const SendRepeat&) = delete;
    SendRepeat& operator=(const SendRepeat&) = delete;

    // Checks request (one log line and false when it is refused: nothing starts), then sends
    // text to recipient at once and again every request.EveryMs. A repeat that runs is
    // refused too.
    bool Start(const Recipient& recipient, const std::string& text, SendForm form, RepeatRequest request);
    // Ends a running repeat with its total line, which names why; nothing when none runs.
    void Stop(const char* reason);
    bool IsRunning() const { return Running; }

private:
    // Sends when it is due and the recipient can take it, then waits for the next time.
    void OnTimer();
    void WaitForDue(std::chrono::steady_clock::time_point now);
    bool RecipientListed();
    const char* GoneReason() const;
    void Finish(const char* reason);

    NetworkCore& Core;
    const std::function<void()> Ended;
    QTimer Timer;
    PreciseTimer Precise;                        // the next send's time, when it could be made
    std::unique_ptr<QSocketNotifier> PreciseDue;  // watches it; before it in teardown
    bool Running = false;
    Recipient To;
    std::string Text;
    SendForm Form = SendForm::Text;
    RepeatRequest Request;
    uint64_t Sends = 0;
    uint64_t BytesAtStart = 0;
    std::chrono::steady_clock::time_point Due;  // of the next send
    std::vector<ListedSocket> Listed;           // kept, so that a look costs no allocation
};
