#pragma once
// The state of a connect to a host name, for TcpSocket alone (NameConnect.cpp drives it):
// the lookup, then the attempts to its addresses as Happy Eyeballs has them (RFC 8305):
// IPv6 and IPv4 taken in turn, IPv6 first, each next attempt started AttemptDelayMs after
// the last or at once when one fails, the first to connect the winner. The attempts'
// sockets are this state's own until the winner moves into the connection table. Guarded
// by the engine's lock.

#include "engine/EngineTypes.h"
#include "engine/FairWait.h"
#include "engine/NetAddress.h"
#include "engine/platform/Resolver.h"
#include "engine/tls/TlsSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SocketEvent;

struct ConnectAttempt {
    SocketHandle Socket = 0;
    SocketEvent* Event = nullptr;
    NetAddress Address;
};

struct NameConnect {
    static constexpr uint64_t AttemptDelayMs = 250;
    // The addresses of one name that are tried, at most; one wait holds them all.
    static constexpr size_t MaxAddresses = 32;

    enum class Phase : uint8_t { Idle, Resolving, Connecting };

    Phase Now = Phase::Idle;
    std::string Host;
    uint16_t Port = 0;
    AddressFamilies Families = AddressFamilies::Both;
    uint64_t ResolveDeadline = 0;  // engine clock, ms
    std::vector<NetAddress> Addresses;  // in the order they are tried
    size_t NextAddress = 0;
    uint64_t NextAttemptAt = 0;
    std::vector<ConnectAttempt> Attempts;
    uint32_t LastError = 0;  // of the last attempt that failed, with its address
    NetAddress LastAddress;
    std::unique_ptr<TlsSession> Tls;  // the winner's, when TLS was asked for
    FairWait Wait;  // over the wake timer and the attempts
    Platform::Resolver Lookups;
};

// RFC 8305's order: the resolver's (RFC 6724) within each family, the families taken in
// turn, IPv6 first.
std::vector<NetAddress> InterleaveFamilies(const std::vector<NetAddress>& sorted);
