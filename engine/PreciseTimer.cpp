#include "engine/PreciseTimer.h"

#include "engine/platform/WakeTimer.h"

#include <algorithm>

PreciseTimer::PreciseTimer() : Timer(std::make_unique<WakeTimer>()) {}

PreciseTimer::~PreciseTimer() = default;

uint32_t PreciseTimer::Create()
{
    return Timer->Create();
}

int PreciseTimer::Descriptor() const
{
    return Timer->IsCreated() ? Timer->DueDescriptor() : -1;
}

uint32_t PreciseTimer::Arm(std::chrono::nanoseconds dueIn)
{
    // The wake timer's 0 means at once through its other descriptor, which is not watched.
    return Timer->Arm(std::max<uint64_t>(1, uint64_t(dueIn.count() / 100)));
}

void PreciseTimer::Consume()
{
    Timer->Consume();
}
