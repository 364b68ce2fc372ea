// The engine's resolver against c-ares in an event loop, per lookup, for a name from
// /etc/hosts ("localhost") and for one from a DNS server on 127.0.0.1 that answers at once
// (bench/in_dns_namespace.sh; outside it that line is left out). The engine's way
// (engine/platform/Resolver.h): each lookup starts a thread that calls getaddrinfo and then
// wakes the waiting loop (here through an eventfd); timed from Start to the answer taken,
// the thread's start and join included. c-ares: one channel made once, ares_getaddrinfo and
// a poll() loop over its sockets on the calling thread until the answer's callback. Beside
// them getaddrinfo called on the calling thread, to show what the thread adds. The three
// alternate, each round in a changing order. Both resolvers are asked for either family, as
// the engine asks. No goal: these are the figures behind the choice of resolver.
//
//   engine_resolvers [lookups per kind and name, default 1000]
#include "bench/BenchSupport.h"
#include "bench/NameSupport.h"
#include "engine/platform/Resolver.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Bench::Fail;
using Bench::Percentile;

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The engine's resolver, woken as the event loop is.
class ThreadLookups {
public:
    ThreadLookups() : Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (Wake < 0)
            Fail("eventfd", 0);
    }
    ~ThreadLookups() { close(Wake); }
    ThreadLookups(const ThreadLookups&) = delete;
    ThreadLookups& operator=(const ThreadLookups&) = delete;

    double Lookup(const char* name)
    {
        const Clock::time_point start = Clock::now();
        const int wake = Wake;
        if (const uint32_t error = Lookups.Start(name, AddressFamilies::Both, [wake] {
                const uint64_t one = 1;
                (void)!write(wake, &one, sizeof one);
            });
            error != 0)
            Fail("Resolver::Start", error);
        Platform::LookupAnswer answer;
        while (!Lookups.Take(answer)) {
            pollfd ready{Wake, POLLIN, 0};
            poll(&ready, 1, 5000);
            uint64_t count = 0;
            (void)!read(Wake, &count, sizeof count);
        }
        const Clock::time_point end = Clock::now();
        if (answer.Error != 0 || answer.Addresses.empty())
            Fail("the thread's lookup", answer.Error);
        return Microseconds(start, end);
    }

private:
    int Wake;
    Platform::Resolver Lookups;
};

double DirectLookup(const char* name)
{
    const Clock::time_point start = Clock::now();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = getaddrinfo(name, nullptr, &hints, &found);
    const Clock::time_point end = Clock::now();
    if (result != 0)
        Fail("getaddrinfo", uint32_t(result));
    freeaddrinfo(found);
    return Microseconds(start, end);
}

class AresLookups {
public:
    AresLookups()
    {
        if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS || ares_init(&Channel) != ARES_SUCCESS)
            Fail("ares_init", 0);
    }
    ~AresLookups()
    {
        ares_destroy(Channel);
        ares_library_cleanup();
    }
    AresLookups(const AresLookups&) = delete;
    AresLookups& operator=(const AresLookups&) = delete;

    double Lookup(const char* name)
    {
        const Clock::time_point start = Clock::now();
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        Outcome outcome;
        ares_getaddrinfo(Channel, name, nullptr, &hints, &AresLookups::Answered, &outcome);
        while (!outcome.Done) {
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            const int bits = ares_getsock(Channel, sockets, ARES_GETSOCK_MAXNUM);
            pollfd waits[ARES_GETSOCK_MAXNUM];
            nfds_t count = 0;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short interest = 0;
                if (ARES_GETSOCK_READABLE(bits, i))
                    interest |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i))
                    interest |= POLLOUT;
                if (interest != 0)
                    waits[count++] = {sockets[i], interest, 0};
            }
            timeval limit{5, 0}, left{};
            const timeval* next = ares_timeout(Channel, &limit, &left);
            const int ready = poll(waits, count, int(next->tv_sec * 1000 + next->tv_usec / 1000));
            if (ready <= 0) {
                ares_process_fd(Channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (nfds_t i = 0; i < count; ++i)
                if (waits[i].revents != 0)
                    ares_process_fd(Channel, (waits[i].revents & (POLLIN | POLLERR | POLLHUP)) ? waits[i].fd : ARES_SOCKET_BAD,
                                    (waits[i].revents & POLLOUT) ? waits[i].fd : ARES_SOCKET_BAD);
        }
        const Clock::time_point end = Clock::now();
        if (outcome.Status != ARES_SUCCESS || !outcome.Found)
            Fail("ares_getaddrinfo", uint32_t(outcome.Status));
        return Microseconds(start, end);
    }

private:
    struct Outcome {
        bool Done = false;
        bool Found = false;
        int Status = 0;
    };
    static void Answered(void* argument, int status, int, ares_addrinfo* result)
    {
        auto* outcome = static_cast<Outcome*>(argument);
        outcome->Done = true;
        outcome->Status = status;
        outcome->Found = result != nullptr && result->nodes != nullptr;
        ares_freeaddrinfo(result);
    }

    ares_channel Channel = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    const int lookups = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (lookups < 100) {
        std::fprintf(stderr, "usage: engine_resolvers [lookups per kind and name, at least 100, default 1000]\n");
        return 2;
    }
    ThreadLookups threads;
    AresLookups ares;
    std::printf("c-ares %s\n", ares_version(nullptr));
    struct Source {
        const char* Name;
        const char* What;
    };
    for (const Source source : {Source{"localhost", "/etc/hosts"}, Source{Bench::Names::FastDnsName, "DNS on 127.0.0.1"}}) {
        if (!Bench::Names::Resolves(source.Name)) {
            std::printf("%s (%s): does not resolve here; run this program under bench/in_dns_namespace.sh\n",
                        source.Name, source.What);
            continue;
        }
        std::vector<double> thread, direct, evented;
        for (int i = 0; i < lookups; ++i) {
            switch (i % 3) {
            case 0:
                thread.push_back(threads.Lookup(source.Name));
                evented.push_back(ares.Lookup(source.Name));
                direct.push_back(DirectLookup(source.Name));
                break;
            case 1:
                evented.push_back(ares.Lookup(source.Name));
                direct.push_back(DirectLookup(source.Name));
                thread.push_back(threads.Lookup(source.Name));
                break;
            default:
                direct.push_back(DirectLookup(source.Name));
                thread.push_back(threads.Lookup(source.Name));
                evented.push_back(ares.Lookup(source.Name));
                break;
            }
        }
        std::printf("lookup of %s (%s), %d each in turn: getaddrinfo on a thread per lookup (the engine's) median "
                    "%.1f us, p99 %.1f us; c-ares ares_getaddrinfo in a poll loop median %.1f us, p99 %.1f us; "
                    "getaddrinfo on the caller's thread median %.1f us, p99 %.1f us; c-ares / engine's median "
                    "ratio %.2f (no goal)\n",
                    source.Name, source.What, lookups, Percentile(thread, 0.5), Percentile(thread, 0.99),
                    Percentile(evented, 0.5), Percentile(evented, 0.99), Percentile(direct, 0.5),
                    Percentile(direct, 0.99), Percentile(evented, 0.5) / Percentile(thread, 0.5));
        std::fflush(stdout);
    }
    return 0;
}
