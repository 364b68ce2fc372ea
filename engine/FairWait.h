#pragma once
// FairWait: which of a set of wait handles is served next. It returns the first signalled
// handle after the one it served last, wrapping round, so a busy socket cannot starve the
// ones behind it. One probe of all handles starts a round and remembers which were ready;
// until those have been served, a call probes only the stretch from the last served
// handle up to the next remembered one. The order is the same as probing all every time,
// but the probe over all is paid once per round.
//
// The probe is injected (the platform's PollHandles in the engine), so the order can be
// checked without sockets. The served handle's signal is consumed (Platform::ConsumeSignal).
// No locking: the engine's mutex guards every call.

#include "engine/ErrorTable.h"
#include "engine/platform/Waitable.h"

#include <cstdint>

class FairWait {
public:
    // Sets bit i of ready for every signalled handles[i], waiting up to timeoutMs (0: a
    // probe) until one is; returns 0 or the error code. PollHandles' contract.
    using Probe = uint32_t (*)(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint64_t& ready);

    // The results of Next besides a handle index.
    static constexpr uint32_t Failed = 0xFFFFFFFF;
    static constexpr uint32_t TimedOut = WAIT_TIMEOUT_CODE;

    explicit FairWait(Probe probe = &Platform::PollHandles) : Poll(probe) {}

    // The index of the handle to serve among handles[0..count), count 1 to 64; TimedOut
    // when none was signalled within timeoutMs; Failed with error set when a probe failed.
    uint32_t Next(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint32_t& error);

private:
    uint32_t Serve(const WaitHandle* handles, uint32_t index);

    Probe Poll;
    uint32_t RoundRobin = 0;     // the index served last
    uint64_t ReadyInRound = 0;   // handles the last full probe found ready and not yet served
};
