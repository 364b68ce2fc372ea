#pragma once
// Name lookups with the system's resolver (getaddrinfo, so /etc/hosts, DNS and whatever
// else nsswitch.conf names), each on a thread of its own so that nobody waits for one.
// When a lookup has its answer it calls the wake function it was given, from its thread;
// the owner then takes the answer. A lookup that is dropped keeps its thread until the
// system's resolver gives up (it cannot be interrupted), but wakes nobody: its owner may
// be gone by then. Nobody waits for one, the destructor neither: the dropped lookups of
// every resolver are joined once they have finished, at the next Start or destruction of
// any resolver, and those still waiting for the system when the process ends end with it.
//
// Threads: Start, Take and Drop are for one thread at a time (the engine's lock guards
// them); the wake function runs on the lookup's thread.

#include "engine/NetAddress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

struct LookupAnswer {
    uint32_t Error = 0;      // 0, or the engine's code for the resolver's failure
    std::string Reason;      // the resolver's own text for it
    std::vector<NetAddress> Addresses;  // in the resolver's order (RFC 6724), each once
};

class Resolver {
public:
    Resolver();
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Drops the current lookup and starts one for host; 0, or the error code when no thread
    // could be started.
    uint32_t Start(const std::string& host, AddressFamilies families, std::function<void()> wake);
    // The current lookup's answer once it has one: true once, then the lookup is over.
    bool Take(LookupAnswer& answer);
    // The current lookup's answer will not be taken.
    void Drop();
    bool IsRunning() const { return Current != nullptr; }

    struct Lookup;

private:
    std::unique_ptr<Lookup> Current;
};

}  // namespace Platform
