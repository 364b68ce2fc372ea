// FairWait's order, against a scripted probe: which handles are signalled at each call and
// which one must be served. No sockets and no sleeps; the end-to-end order over real
// sockets is WaitTest's.
#include "engine/FairWait.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

uint32_t ScriptedProbe(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint64_t& ready);

// The scripted world, which the probe reads while it lives: the handles and which of them
// are signalled now.
struct World {
    World() { Current = this; }
    ~World() { Current = nullptr; }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // One call of wait over the first count handles, with a time-out of 250 ms.
    uint32_t Next(FairWait& wait, uint32_t count, uint32_t& error)
    {
        std::vector<WaitHandle> handles;
        for (uint32_t i = 0; i < count; ++i)
            handles.push_back(&Handles[i]);
        CallCount = count;
        return wait.Next(handles.data(), count, 250, error);
    }

    static inline World* Current = nullptr;
    std::vector<Waitable> Handles = std::vector<Waitable>(64, Waitable(WaitableKind::SocketEvent));
    uint64_t Signalled = 0;
    uint64_t SignalledInWait = 0;  // become signalled while a probe with a time-out waits
    uint32_t ProbeError = 0;
    uint32_t FullProbes = 0;  // probes over every handle of the call
    uint32_t CallCount = 0;
    uint32_t LastTimeoutMs = 0;
};

uint32_t ScriptedProbe(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs, uint64_t& ready)
{
    World* const Current = World::Current;
    ready = 0;
    if (Current->ProbeError != 0)
        return Current->ProbeError;
    if (timeoutMs != 0)
        Current->Signalled |= Current->SignalledInWait;
    for (uint32_t i = 0; i < count; ++i)
        if (Current->Signalled & (uint64_t(1) << (handles[i] - Current->Handles.data())))
            ready |= uint64_t(1) << i;
    if (count == Current->CallCount)
        ++Current->FullProbes;
    Current->LastTimeoutMs = timeoutMs;
    return 0;
}

uint64_t Bits(std::initializer_list<uint32_t> indices)
{
    uint64_t set = 0;
    for (const uint32_t i : indices)
        set |= uint64_t(1) << i;
    return set;
}

struct Step {
    uint32_t Count;      // handles in this call
    uint64_t Signalled;  // which of them are signalled at the call
    uint32_t Served;     // the index the call must return
    uint64_t SignalledInWait = 0;  // become signalled only while the call waits
};

struct OrderCase {
    const char* Name;
    std::vector<Step> Steps;
};

const uint32_t TimedOut = FairWait::TimedOut;

const OrderCase OrderCases[] = {
    {"the lowest first, then the next after the one served",
     {{4, Bits({1, 3}), 1}, {4, Bits({1, 3}), 3}, {4, Bits({1, 3}), 1}}},
    {"a busy handle waits behind the others of its round",
     {{5, Bits({2, 3, 4}), 2}, {5, Bits({2, 3, 4}), 3}, {5, Bits({2, 4}), 4}, {5, Bits({2}), 2}}},
    {"one that is no longer signalled is passed over",
     {{4, Bits({1, 2, 3}), 1}, {4, Bits({3}), 3}, {4, Bits({1}), 1}}},
    {"one signalled meanwhile between the served and the next remembered comes first",
     {{4, Bits({1, 3}), 1}, {4, Bits({1, 2, 3}), 2}, {4, Bits({1, 3}), 3}, {4, Bits({1}), 1}}},
    {"one signalled meanwhile behind the remembered waits for the next round",
     {{5, Bits({1, 2}), 1}, {5, Bits({0, 2, 4}), 2}, {5, Bits({0, 4}), 4}, {5, Bits({0}), 0}}},
    {"after waiting the lowest signalled comes first, as a plain wait gives",
     {{4, Bits({2}), 2}, {4, 0, 1, Bits({1, 3})}, {4, Bits({1, 3}), 3}}},
    {"the only signalled handle again and again", {{3, Bits({2}), 2}, {3, Bits({2}), 2}, {3, Bits({2}), 2}}},
    {"nothing signalled within the time-out", {{3, 0, TimedOut}, {3, Bits({2}), 2}, {3, 0, TimedOut}}},
    {"after a time-out the turn goes on from the one served last",
     {{4, Bits({1, 3}), 1}, {4, 0, TimedOut}, {4, Bits({1, 3}), 3}}},
    {"a removal behind the last served wraps round",
     {{6, Bits({3, 5}), 3}, {6, Bits({5}), 5}, {4, Bits({2, 3}), 2}, {4, Bits({2, 3}), 3}}},
    {"a removal leaves the remembered handle at the end: the stretch goes all the way round",
     {{7, Bits({5}), 5}, {7, Bits({5, 6}), 6}, {6, Bits({5}), 5}, {6, Bits({0, 5}), 0}}},
    {"the highest of 64 handles and back to the first",
     {{64, Bits({0, 63}), 63}, {64, Bits({0, 63}), 0}, {64, Bits({0, 63}), 63}}},
};

class FairWaitOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(FairWaitOrder, ServesInTurn)
{
    World world;
    FairWait wait(&ScriptedProbe);
    const OrderCase& order = GetParam();
    for (size_t s = 0; s < order.Steps.size(); ++s) {
        const Step& step = order.Steps[s];
        world.Signalled = step.Signalled;
        world.SignalledInWait = step.SignalledInWait;
        uint32_t error = 1;
        EXPECT_EQ(world.Next(wait, step.Count, error), step.Served) << order.Name << ", step " << s;
        EXPECT_EQ(error, 0u) << order.Name << ", step " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FairWaitOrder, testing::ValuesIn(OrderCases));

TEST(FairWait, ProbesAllHandlesOncePerRound)
{
    World world;
    FairWait wait(&ScriptedProbe);
    world.Signalled = ~uint64_t(0);  // every handle stays busy
    uint32_t error = 0;
    for (uint32_t call = 0; call < 3 * 64; ++call)
        ASSERT_EQ(world.Next(wait, 64, error), (call + 1) % 64);
    // Each round starts with one probe over all; the other serves probe one handle each.
    EXPECT_EQ(world.FullProbes, 3u);
}

TEST(FairWait, WaitsWithTheTimeOutOnlyWhenTheProbeFindsNothing)
{
    World world;
    FairWait wait(&ScriptedProbe);
    uint32_t error = 0;
    world.Signalled = Bits({1});
    EXPECT_EQ(world.Next(wait, 2, error), 1u);
    EXPECT_EQ(world.LastTimeoutMs, 0u);
    world.Signalled = 0;
    EXPECT_EQ(world.Next(wait, 2, error), TimedOut);
    EXPECT_EQ(world.LastTimeoutMs, 250u);
}

TEST(FairWait, AFailedProbeGivesItsError)
{
    World world;
    FairWait wait(&ScriptedProbe);
    uint32_t error = 0;
    world.Signalled = Bits({0, 2});
    EXPECT_EQ(world.Next(wait, 3, error), 2u);
    world.ProbeError = 6;  // during a round
    EXPECT_EQ(world.Next(wait, 3, error), FairWait::Failed);
    EXPECT_EQ(error, 6u);
    FairWait fresh(&ScriptedProbe);  // and at the start of one
    error = 0;
    EXPECT_EQ(world.Next(fresh, 3, error), FairWait::Failed);
    EXPECT_EQ(error, 6u);
}

}  // namespace
