// ConnectToHost with names, against real listeners: each case runs in a namespace of its
// own (tests/support/PrivateNamespace.h) with its own /etc/hosts, so that a name stands for
// exactly the addresses the case needs, its own loopback, and where it needs one, a name
// server that never answers or an IPv6 address that never answers a connect. Every note
// is taken after each ProcessEvents call and checked in full, in order.
#include "engine/NameConnect.h"
#include "engine/TcpSocket.h"
#include "tests/engine/BothFamilies.h"
#include "tests/support/PrivateNamespace.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace BothFamilies;
using PrivateNamespace::LoopbackUp;
using PrivateNamespace::PutFiles;
using Clock = std::chrono::steady_clock;

namespace {

// The namespace's network is its own: any port is free.
constexpr uint16_t Port = 2000;

// both.test: both loopbacks; silent.test: an address that never answers, then 127.0.0.1.
constexpr const char* Hosts = "127.0.0.1 localhost\n"
                              "::1 both.test\n"
                              "127.0.0.1 both.test\n"
                              "2001:db8::2 silent.test\n"
                              "127.0.0.1 silent.test\n";

// Names from the hosts file alone, or from it and then the name server.
constexpr const char* FilesOnly = "hosts: files\n";
constexpr const char* FilesThenServer = "hosts: files dns\n";

// A note as one text, its addresses with their ports.
std::string Text(const ConnectNote& note)
{
    switch (note.What) {
    case ConnectNote::Kind::Resolved: {
        std::string text = "Resolved";
        for (const NetAddress& address : note.Found) {
            text += ' ';  // apart: GCC 12 at -O3 takes " " + text for an overlapping copy
            text += FormatAddressWithPort(address);
        }
        return text;
    }
    case ConnectNote::Kind::NotResolved:
        return "NotResolved " + std::to_string(note.Error);
    case ConnectNote::Kind::Trying:
        return "Trying " + FormatAddressWithPort(note.Address);
    case ConnectNote::Kind::Failed:
        return "Failed " + FormatAddressWithPort(note.Address) + " " + std::to_string(note.Error);
    case ConnectNote::Kind::Superseded:
        return "Superseded " + FormatAddressWithPort(note.Address) + " by " + FormatAddressWithPort(note.Winner);
    }
    return "?";
}

// What the engine has done: the notes in order, each with when the call that gave it
// returned, and the first report with events.
struct Progress {
    std::vector<std::string> Notes;
    std::vector<Clock::time_point> NotedBy;
    Report Event;
    bool HasEvent = false;

    // Processes until a report has events or done holds; false when neither came in time.
    bool Until(TcpSocket& engine, const std::function<bool()>& done = [] { return false; },
               std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        const Clock::time_point deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const Report r = Process(engine);
            Take(engine);
            if (r.Events != 0) {
                Event = r;
                HasEvent = true;
                return true;
            }
            if (done())
                return true;
        }
        return false;
    }
    void Take(TcpSocket& engine)
    {
        std::vector<ConnectNote> notes;
        engine.TakeConnectNotes(notes);
        for (const ConnectNote& note : notes) {
            Notes.push_back(Text(note));
            NotedBy.push_back(Clock::now());
        }
    }
    bool Noted(const std::string& text) const { return std::find(Notes.begin(), Notes.end(), text) != Notes.end(); }
};

// A listener on text:Port.
Fd ListenOn(const char* text)
{
    sockaddr_storage system{};
    const socklen_t length = SystemAddress(text, Port, system);
    Fd listener = SocketFor(system);
    if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&system), length) != 0 || listen(listener.Get(), 8) != 0)
        return Fd();
    return listener;
}

// Whether a connection waits in the listener's queue.
bool Pending(const Fd& listener)
{
    pollfd ready{listener.Get(), POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
}

// The namespace's loopback up, with the hosts file and the lookup order given; a case
// without ::1 here is skipped.
#define PREPARE_NAMESPACE(...)                                                  \
    ASSERT_TRUE(LoopbackUp());                                                 \
    ASSERT_TRUE(PutFiles({{"/etc/hosts", Hosts}, {"/etc/nsswitch.conf", __VA_ARGS__}})); \
    SKIP_WITHOUT_LOOPBACK_V6()

// 2001:db8::2 on a link of the namespace's own that carries the connect's packets away
// and never answers: one end of a veth pair with the address's neighbour fixed, the other
// end with no address at all. Nothing leaves the namespace.
::testing::AssertionResult SilentAddressUp()
{
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", "d0", "type", "veth", "peer", "name", "d1"},
        {"link", "set", "d0", "addrgenmode", "none"},
        {"link", "set", "d1", "addrgenmode", "none"},
        {"link", "set", "d0", "up"},
        {"link", "set", "d1", "up"},
        {"-6", "addr", "add", "2001:db8::10/64", "dev", "d0", "nodad"},
        {"-6", "neigh", "replace", "2001:db8::2", "lladdr", "02:00:00:00:00:01", "dev", "d0", "nud", "permanent"},
    };
    for (const std::vector<std::string>& step : steps) {
        std::string errors;
        if (!PrivateNamespace::Run("ip", step, errors))
            return ::testing::AssertionFailure() << ::testing::PrintToString(step) << ": " << errors;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(NameConnect, WhatIsNoNameIsNoLookup)
{
    TcpSocket engine;
    for (const char* text : {"", "256.1.1.1", "[::1]:80", "a..b", "a b"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(engine.ConnectToHost(text, Port, AddressFamilies::Both, 100, 0), uint32_t(WSA_INVALID_PARAMETER));
        EXPECT_EQ(engine.GetSocketCount(), 0u);
    }
    EXPECT_EQ(engine.ConnectToHost("::1", Port, AddressFamilies::V4Only, 100, 0), uint32_t(WSAEAFNOSUPPORT));
    EXPECT_EQ(engine.ConnectToHost("127.0.0.1", Port, AddressFamilies::V6Only, 100, 0), uint32_t(WSAEAFNOSUPPORT));
    EXPECT_EQ(engine.ConnectToHost("localhost", Port, AddressFamilies::Both, 100, -1), uint32_t(WSA_INVALID_PARAMETER));
    EXPECT_EQ(engine.GetSocketCount(), 0u);

    // An address connects as ConnectTo does, with no notes.
    uint16_t port = 0;
    const Fd listener = TestPeers::ListenOnLoopback(port);
    ASSERT_EQ(engine.ConnectToHost("127.0.0.1", port, AddressFamilies::Both, 100, 0), 0u);
    Progress progress;
    ASSERT_TRUE(progress.Until(engine));
    EXPECT_NE(progress.Event.Events & FD_CONNECT, 0u);
    EXPECT_EQ(progress.Event.Result, 0u);
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(progress.Notes.empty()) << ::testing::PrintToString(progress.Notes);
    EXPECT_EQ(engine.ConnectToHost("localhost", port, AddressFamilies::Both, 100, 0), uint32_t(WSAEISCONN));
}

NAMESPACE_TEST(NameConnect, BothListeningTheIPv6AddressWinsAlone, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesOnly);
    const Fd v6 = ListenOn("::1"), v4 = ListenOn("127.0.0.1");
    ASSERT_TRUE(v6 && v4);
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectToHost("both.test", Port, AddressFamilies::Both, 100, 0), 0u);
    EXPECT_EQ(engine.GetSocketCount(), 1u) << "the lookup counts as the client's socket";
    EXPECT_EQ(engine.ConnectToHost("both.test", Port, AddressFamilies::Both, 100, 0), uint32_t(WSAEISCONN));
    Progress progress;
    ASSERT_TRUE(progress.Until(engine));
    EXPECT_EQ(progress.Notes, (std::vector<std::string>{"Resolved [::1]:2000 127.0.0.1:2000", "Trying [::1]:2000"}));
    EXPECT_NE(progress.Event.Events & FD_CONNECT, 0u);
    EXPECT_EQ(progress.Event.Result, 0u);
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "[::1]:2000");
    EXPECT_NE(engine.GetState() & StateConnected, 0u);
    EXPECT_TRUE(Pending(v6));
    EXPECT_FALSE(Pending(v4)) << "no second attempt once the first has connected";

    // The winner is the engine's connection like any other.
    const Fd accepted = TestPeers::AcceptOne(v6);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(engine.SendTo(progress.Event.Socket, "ping", 4), 0u);
    EXPECT_EQ(TestPeers::ReceiveUpTo(accepted.Get(), 4), "ping");
    std::vector<ListedSocket> listed;
    ASSERT_EQ(engine.ListConnections(listed), 0u);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].Peer, progress.Event.Peer);
}

NAMESPACE_TEST(NameConnect, ARefusedIPv6AttemptGivesWayToIPv4AtOnce, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesOnly);
    const Fd v4 = ListenOn("127.0.0.1");
    ASSERT_TRUE(v4);
    TcpSocket engine;
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(engine.ConnectToHost("both.test", Port, AddressFamilies::Both, 5000, 0), 0u);
    Progress progress;
    ASSERT_TRUE(progress.Until(engine));
    EXPECT_EQ(progress.Notes, (std::vector<std::string>{"Resolved [::1]:2000 127.0.0.1:2000", "Trying [::1]:2000",
                                                        "Failed [::1]:2000 10061", "Trying 127.0.0.1:2000"}));
    EXPECT_NE(progress.Event.Events & FD_CONNECT, 0u);
    EXPECT_EQ(progress.Event.Result, 0u);
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "127.0.0.1:2000");
    EXPECT_EQ(progress.Event.Peer.V4Value(), TestPeers::Loopback());
    EXPECT_TRUE(Pending(v4));
    // A failure starts the next attempt at once: the wait of 5 s is never reached.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4500));
}

NAMESPACE_TEST(NameConnect, ASilentIPv6AttemptIsJoinedByIPv4AfterTheDelayAndClosedWhenItWins, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesOnly);
    ASSERT_TRUE(SilentAddressUp());
    const Fd v4 = ListenOn("127.0.0.1");
    ASSERT_TRUE(v4);
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectToHost("silent.test", Port, AddressFamilies::Both, 50, 0), 0u);
    Progress progress;
    // Before each call, so that the first attempt cannot have started earlier than noted.
    Clock::time_point beforeCall = Clock::now(), firstStartedAfter{};
    ASSERT_TRUE(progress.Until(engine, [&] {
        if (progress.Notes.size() < 2)
            firstStartedAfter = beforeCall;
        beforeCall = Clock::now();
        return false;
    }));
    EXPECT_EQ(progress.Notes,
              (std::vector<std::string>{"Resolved [2001:db8::2]:2000 127.0.0.1:2000", "Trying [2001:db8::2]:2000",
                                        "Trying 127.0.0.1:2000",
                                        "Superseded [2001:db8::2]:2000 by 127.0.0.1:2000"}));
    ASSERT_GE(progress.Notes.size(), 3u);
    EXPECT_GE(progress.NotedBy[2] - firstStartedAfter, std::chrono::milliseconds(NameConnect::AttemptDelayMs - 10))
        << "the second attempt waits for the first for the attempt delay (on the engine's coarser clock)";
    EXPECT_NE(progress.Event.Events & FD_CONNECT, 0u);
    EXPECT_EQ(progress.Event.Result, 0u);
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "127.0.0.1:2000");
    EXPECT_EQ(engine.GetSocketCount(), 1u) << "the silent attempt's socket is gone";
}

NAMESPACE_TEST(NameConnect, WhenNothingListensTheLastAttemptIsTheRefusedConnect, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesOnly);
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectToHost("both.test", Port, AddressFamilies::Both, 100, 0), 0u);
    Progress progress;
    ASSERT_TRUE(progress.Until(engine));
    EXPECT_EQ(progress.Notes, (std::vector<std::string>{"Resolved [::1]:2000 127.0.0.1:2000", "Trying [::1]:2000",
                                                        "Failed [::1]:2000 10061", "Trying 127.0.0.1:2000"}));
    EXPECT_NE(progress.Event.Events & FD_CONNECT, 0u);
    EXPECT_EQ(progress.Event.Result, uint32_t(WSAECONNREFUSED));
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "127.0.0.1:2000");
    EXPECT_EQ(engine.GetSocketCount(), 0u);
    EXPECT_EQ(Process(engine).Result, uint32_t(WSAENOTCONN));
    progress.Take(engine);
    EXPECT_EQ(progress.Notes.size(), 4u) << "nothing more to tell";
}

NAMESPACE_TEST(NameConnect, ANameThatDoesNotExistIsNotResolvedWithoutAnEvent, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesOnly);
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectToHost("nosuch.test", Port, AddressFamilies::Both, 100, 0), 0u);
    Progress progress;
    ASSERT_TRUE(progress.Until(engine, [&] { return engine.GetSocketCount() == 0; }));
    EXPECT_FALSE(progress.HasEvent);
    EXPECT_EQ(progress.Notes, std::vector<std::string>{"NotResolved 11001"});
    EXPECT_EQ(engine.GetSocketCount(), 0u);
    EXPECT_EQ(engine.GetState(), 0u);
    EXPECT_EQ(Process(engine).Result, uint32_t(WSAENOTCONN));
}

NAMESPACE_TEST(NameConnect, FamiliesKeepTheAttemptsToTheirOwn, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesOnly);
    const Fd v6 = ListenOn("::1"), v4 = ListenOn("127.0.0.1");
    ASSERT_TRUE(v6 && v4);
    struct Case {
        AddressFamilies Families;
        std::vector<std::string> Notes;
        std::string Peer;
    } const cases[] = {
        {AddressFamilies::V4Only, {"Resolved 127.0.0.1:2000", "Trying 127.0.0.1:2000"}, "127.0.0.1:2000"},
        {AddressFamilies::V6Only, {"Resolved [::1]:2000", "Trying [::1]:2000"}, "[::1]:2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Peer);
        TcpSocket engine;
        ASSERT_EQ(engine.ConnectToHost("both.test", Port, c.Families, 100, 0), 0u);
        Progress progress;
        ASSERT_TRUE(progress.Until(engine));
        EXPECT_EQ(progress.Notes, c.Notes);
        EXPECT_EQ(progress.Event.Result, 0u);
        EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), c.Peer);
        const Fd accepted = TestPeers::AcceptOne(c.Families == AddressFamilies::V4Only ? v4 : v6);
        EXPECT_TRUE(accepted);
        EXPECT_FALSE(Pending(v4) || Pending(v6)) << "the other family was never tried";
    }

    // IPv6 alone, and only IPv4 listens: the one attempt is the refused connect.
    const Fd v4Alone = [] {
        sockaddr_storage system{};
        const socklen_t length = SystemAddress("127.0.0.1", Port + 1, system);
        Fd listener = SocketFor(system);
        bind(listener.Get(), reinterpret_cast<const sockaddr*>(&system), length);
        listen(listener.Get(), 8);
        return listener;
    }();
    TcpSocket engine;
    ASSERT_EQ(engine.ConnectToHost("both.test", Port + 1, AddressFamilies::V6Only, 100, 0), 0u);
    Progress progress;
    ASSERT_TRUE(progress.Until(engine));
    EXPECT_EQ(progress.Notes, (std::vector<std::string>{"Resolved [::1]:2001", "Trying [::1]:2001"}));
    EXPECT_EQ(progress.Event.Result, uint32_t(WSAECONNREFUSED));
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "[::1]:2001");
    EXPECT_FALSE(Pending(v4Alone));
}

NAMESPACE_TEST(NameConnect, CloseDuringTheLookupEndsItAtOnceAndTheEngineConnectsAgain, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesThenServer);
    // The resolver would wait for the name server far longer than the test does.
    ASSERT_TRUE(PutFiles({{"/etc/resolv.conf", PrivateNamespace::ResolverConfiguration(30, 5)}}));
    const Fd v6 = ListenOn("::1");
    ASSERT_TRUE(v6);
    TcpSocket engine;
    PrivateNamespace::SilentNameServer server;
    ASSERT_TRUE(server.Start()) << server.Errors();

    ASSERT_EQ(engine.ConnectToHost("slow.test", Port, AddressFamilies::Both, TcpSocket::InfiniteWait, 0), 0u);
    // The event loop's thread: calls without an event until the engine has nothing left.
    std::atomic<pid_t> loop{0};
    std::atomic<bool> ended{false};
    std::vector<Report> reports;
    std::thread thread([&] {
        loop = TestPeers::KernelThreadId();
        do
            reports.push_back(Process(engine));
        while (reports.back().Result != WSAENOTCONN && reports.back().Events == 0);
        ended = true;
    });
    const bool asked = server.WaitForQueries(1);
    const bool waiting = TestPeers::WaitUntil([&] { return loop.load() != 0 && TestPeers::InPoll(loop.load()); });
    const bool endedEarly = ended.load();

    const Clock::time_point closing = Clock::now();
    EXPECT_EQ(engine.Close(), 0u);
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(20)) << "Close does not wait for the lookup";
    thread.join();
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(20)) << "the event loop's wait ends with it";
    ASSERT_TRUE(asked) << "the lookup has reached the name server";
    ASSERT_FALSE(endedEarly);
    ASSERT_TRUE(waiting) << "the event loop waits";
    for (const Report& r : reports)
        EXPECT_EQ(r.Events, 0u);
    EXPECT_EQ(reports.back().Result, uint32_t(WSAENOTCONN)) << "the call after the close";
    EXPECT_EQ(engine.GetSocketCount(), 0u);
    EXPECT_EQ(engine.GetState(), 0u);
    std::vector<ConnectNote> notes;
    engine.TakeConnectNotes(notes);
    EXPECT_TRUE(notes.empty()) << "a closed lookup tells nothing";

    // The old lookup still waits for its answer; a new connect does not wait for it.
    ASSERT_EQ(engine.ConnectToHost("both.test", Port, AddressFamilies::Both, 100, 0), 0u);
    Progress progress;
    ASSERT_TRUE(progress.Until(engine, [] { return false; }, std::chrono::seconds(20)));
    EXPECT_EQ(progress.Notes, (std::vector<std::string>{"Resolved [::1]:2000 127.0.0.1:2000", "Trying [::1]:2000"}));
    EXPECT_EQ(progress.Event.Result, 0u);
    EXPECT_EQ(FormatAddressWithPort(progress.Event.Peer), "[::1]:2000");
    EXPECT_LT(Clock::now() - closing, std::chrono::seconds(20));
    // Its answer, when it comes at last, is nobody's.
    ASSERT_TRUE(server.Release());
    progress.Until(engine, [] { return true; }, std::chrono::seconds(1));
    EXPECT_EQ(progress.Notes.size(), 2u) << "nothing from the old lookup";
    EXPECT_NE(engine.GetState() & StateConnected, 0u);
}

NAMESPACE_TEST(NameConnect, ANameServerThatNeverAnswersGives11002AfterTheLimit, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesThenServer);
    ASSERT_TRUE(PutFiles({{"/etc/resolv.conf", PrivateNamespace::ResolverConfiguration(30, 5)}}));
    TcpSocket engine;
    PrivateNamespace::SilentNameServer server;
    ASSERT_TRUE(server.Start()) << server.Errors();

    const Clock::time_point start = Clock::now();
    ASSERT_EQ(engine.ConnectToHost("slow.test", Port, AddressFamilies::Both, 1000, 0), 0u);
    std::vector<std::string> texts;
    std::string reason;
    const bool ended = TestPeers::WaitUntil(
        [&] {
            EXPECT_EQ(Process(engine).Events, 0u);
            std::vector<ConnectNote> notes;
            engine.TakeConnectNotes(notes);
            for (const ConnectNote& note : notes) {
                texts.push_back(Text(note));
                reason = note.Reason;
            }
            return engine.GetSocketCount() == 0;
        },
        std::chrono::seconds(60));
    const Clock::duration waited = Clock::now() - start;
    ASSERT_TRUE(ended) << ::testing::PrintToString(texts);
    EXPECT_EQ(texts, std::vector<std::string>{"NotResolved 11002"});
    EXPECT_EQ(reason, "no answer within 10 seconds");
    EXPECT_GE(waited, std::chrono::milliseconds(TcpSocket::NameResolveLimitMs - 100));
    EXPECT_EQ(engine.GetState(), 0u);
    EXPECT_EQ(Process(engine).Result, uint32_t(WSAENOTCONN));
}

NAMESPACE_TEST(NameConnect, AnEngineGoesWithoutWaitingForItsLookup, "-m", "-n")
{
    PREPARE_NAMESPACE(FilesThenServer);
    ASSERT_TRUE(PutFiles({{"/etc/resolv.conf", PrivateNamespace::ResolverConfiguration(30, 5)}}));
    auto engine = std::make_unique<TcpSocket>();
    PrivateNamespace::SilentNameServer server;
    ASSERT_TRUE(server.Start()) << server.Errors();
    ASSERT_EQ(engine->ConnectToHost("slow.test", Port, AddressFamilies::Both, 100, 0), 0u);
    ASSERT_TRUE(server.WaitForQueries(1));
    const Clock::time_point going = Clock::now();
    engine.reset();
    EXPECT_LT(Clock::now() - going, std::chrono::seconds(20)) << "the resolver would wait 150 s";
    // The lookup's answer comes after its engine has gone, and wakes nobody.
    ASSERT_TRUE(server.Release());
    TcpSocket next;
    uint16_t port = 0;
    ASSERT_EQ(TestPeers::ListenOnFreePort(next, port, 100), 0u);
}
