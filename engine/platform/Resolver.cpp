#include "engine/platform/Resolver.h"

#include "engine/platform/Addresses.h"
#include "engine/platform/ErrorCodes.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace Platform {

struct Resolver::Lookup {
    std::thread Thread;
    std::atomic<bool> Finished{false};
    LookupAnswer Answer;  // the thread's until Finished
    std::mutex WakeLock;
    std::function<void()> Wake;  // emptied when the lookup is dropped
};

namespace {

// The dropped lookups of every resolver in the process whose threads may still run. Never
// destroyed: a thread still waiting for the system at the process's end ends with it,
// where a joinable thread's destruction would end the process at once.
struct DroppedLookups {
    std::mutex Lock;
    std::vector<std::unique_ptr<Resolver::Lookup>> Lookups;

    static DroppedLookups& Get()
    {
        static DroppedLookups* const all = new DroppedLookups;
        return *all;
    }
    void Add(std::unique_ptr<Resolver::Lookup> lookup)
    {
        const std::lock_guard<std::mutex> guard(Lock);
        Lookups.push_back(std::move(lookup));
    }
    void JoinFinished()
    {
        const std::lock_guard<std::mutex> guard(Lock);
        std::erase_if(Lookups, [](const std::unique_ptr<Resolver::Lookup>& lookup) {
            if (!lookup->Finished.load(std::memory_order_acquire))
                return false;
            lookup->Thread.join();
            return true;
        });
    }
};

LookupAnswer Resolve(const std::string& host, AddressFamilies families)
{
    LookupAnswer answer;
    addrinfo hints{};
    hints.ai_family = families == AddressFamilies::V4Only ? AF_INET
                      : families == AddressFamilies::V6Only ? AF_INET6
                                                            : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No AI_ADDRCONFIG: it hides ::1 on a host whose only IPv6 address is the loopback,
    // and a server there may listen on ::1 alone.
    addrinfo* found = nullptr;
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        const int error = errno;
        answer.Error = WinsockCodeFromResolverError(result, error);
        answer.Reason = result == EAI_SYSTEM ? std::system_category().message(error) : ResolverErrorText(result);
        return answer;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        const NetAddress address = FromSystem(entry->ai_addr);
        if (address.Kind != NetAddress::Family::None &&
            std::find(answer.Addresses.begin(), answer.Addresses.end(), address) == answer.Addresses.end())
            answer.Addresses.push_back(address);
    }
    freeaddrinfo(found);
    if (answer.Addresses.empty()) {
        answer.Error = WSANO_DATA;
        answer.Reason = ResolverErrorText(EAI_NODATA);
    }
    return answer;
}

}  // namespace

Resolver::Resolver() = default;

Resolver::~Resolver()
{
    Drop();
    DroppedLookups::Get().JoinFinished();
}

uint32_t Resolver::Start(const std::string& host, AddressFamilies families, std::function<void()> wake)
{
    Drop();
    DroppedLookups::Get().JoinFinished();
    auto lookup = std::make_unique<Lookup>();
    lookup->Wake = std::move(wake);
    try {
        // The lookup outlives its thread: it is joined before it goes, dropped or not.
        lookup->Thread = std::thread([lookup = lookup.get(), host, families] {
            LookupAnswer answer = Resolve(host, families);
            const std::lock_guard<std::mutex> guard(lookup->WakeLock);
            lookup->Answer = std::move(answer);
            lookup->Finished.store(true, std::memory_order_release);
            if (lookup->Wake)
                lookup->Wake();
        });
    } catch (const std::system_error&) {
        return WSAENOBUFS;
    }
    Current = std::move(lookup);
    return 0;
}

bool Resolver::Take(LookupAnswer& answer)
{
    if (!Current || !Current->Finished.load(std::memory_order_acquire))
        return false;
    Current->Thread.join();
    answer = std::move(Current->Answer);
    Current.reset();
    return true;
}

void Resolver::Drop()
{
    if (!Current)
        return;
    {
        // A wake already under way ends before its owner can go.
        const std::lock_guard<std::mutex> guard(Current->WakeLock);
        Current->Wake = nullptr;
    }
    DroppedLookups::Get().Add(std::move(Current));
}

}  // namespace Platform
