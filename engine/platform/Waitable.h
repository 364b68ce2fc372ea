#pragma once
// A wait handle is anything the wait below can wait on: the wake timer or a socket's
// event object. Both start with this header, so one handle array holds either.

#include <cstdint>

enum class WaitableKind : uint8_t { WakeTimer, SocketEvent };

struct Waitable {
    explicit Waitable(WaitableKind kind) : Kind(kind) {}
    WaitableKind Kind;
};

using WaitHandle = Waitable*;

namespace Platform {

constexpr uint32_t MaxWaitHandles = 64;
constexpr uint32_t InfiniteWait = 0xFFFFFFFF;

// Waits up to timeoutMs (InfiniteWait: no limit, 0: a probe) until one of the handles is
// signalled. Sets bit i of ready for every signalled handle; ready 0 means the time-out.
// Consumes nothing. Returns 0, or the error code when a handle is bad or the wait fails.
uint32_t PollHandles(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint64_t& ready);

// Consumes the signal of a handle that the wait found signalled: an auto-reset timer is
// reset; a socket event keeps its state for the enumeration that follows.
void ConsumeSignal(WaitHandle handle);

}  // namespace Platform
