/*
 * Implements both ways into the engine mutex. AcquireForCall raises the interrupter count before
 * it fires the timer and locks; AcquireForEvents waits for that count to reach zero, then locks.
 * LockGuard remembers which EngineSync it holds, so Release unlocks once and is harmless when
 * repeated.
 */
#include "engine/EngineSync.h"

uint32_t EngineSync::Create()
{
    if (IsCreated())
        return 0;
    std::lock_guard<std::mutex> lock(CreateLock);
    // Another thread may have created the timer while this one waited for CreateLock.
    if (IsCreated())
        return 0;
    // Created stays false on failure, so the next call tries again.
    if (const uint32_t error = Timer.Create())
        return error;
    Created.store(true, std::memory_order_release);
    return 0;
}

void EngineSync::CloseGate()
{
    std::lock_guard<std::mutex> lock(GateLock);
    ++Interrupters;
}

void EngineSync::OpenGate()
{
    std::lock_guard<std::mutex> lock(GateLock);
    if (--Interrupters == 0)
        GateOpened.notify_all();
}

void EngineSync::PassGate()
{
    std::unique_lock<std::mutex> lock(GateLock);
    GateOpened.wait(lock, [this] { return Interrupters == 0; });
}

uint32_t LockGuard::AcquireForCall(EngineSync& sync)
{
    Release();
    if (const uint32_t error = sync.Create())
        return error;
    sync.CloseGate();
    if (const uint32_t error = sync.Timer.FireNow()) {
        sync.OpenGate();  // never leave the event loop at a closed gate
        return error;
    }
    sync.Mutex.lock();
    sync.OpenGate();
    Held = &sync;
    return 0;
}

uint32_t LockGuard::AcquireForEvents(EngineSync& sync)
{
    Release();
    if (const uint32_t error = sync.Create())
        return error;
    sync.PassGate();
    sync.Mutex.lock();
    Held = &sync;
    return 0;
}

void LockGuard::Release()
{
    if (Held != nullptr) {
        Held->Mutex.unlock();
        Held = nullptr;
    }
}
