#pragma once
// What the name benchmarks share: a plain listener on 127.0.0.1 whose thread accepts every
// client and closes it at once, and the names that bench/in_dns_namespace.sh serves.

#include "bench/BenchSupport.h"
#include "tests/support/TestPeers.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace Bench::Names {

// Served by bench/dns_responder.py: at once, and after five seconds.
constexpr const char* FastDnsName = "fast.bench.test";
constexpr const char* SlowDnsName = "slow.bench.test";

// Whether the system's resolver finds name (as an IPv4 address); outside the namespace the
// DNS names do not resolve.
inline bool Resolves(const char* name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return false;
    freeaddrinfo(found);
    return true;
}

// A listener on a port of its own, so that the clients of one series do not meet the
// TIME_WAIT entries of another's.
class AcceptingListener {
public:
    AcceptingListener() : Listener(TestPeers::ListenOnLoopback(ListenPort, 512))
    {
        if (!Listener)
            Fail("listen", 0);
        Acceptor = std::thread([this] {
            while (!Stopping.load()) {
                TestPeers::Fd client = TestPeers::AcceptOne(Listener);
                if (client)
                    Accepted.fetch_add(1);
            }
        });
    }
    ~AcceptingListener()
    {
        Stopping.store(true);
        // One more client wakes the accept.
        TestPeers::ConnectToLoopback(ListenPort);
        Acceptor.join();
    }
    AcceptingListener(const AcceptingListener&) = delete;
    AcceptingListener& operator=(const AcceptingListener&) = delete;

    uint16_t Port() const { return ListenPort; }
    uint64_t AcceptedCount() const { return Accepted.load(); }

private:
    uint16_t ListenPort = 0;
    TestPeers::Fd Listener;
    std::atomic<bool> Stopping{false};
    std::atomic<uint64_t> Accepted{0};
    std::thread Acceptor;
};

}  // namespace Bench::Names
