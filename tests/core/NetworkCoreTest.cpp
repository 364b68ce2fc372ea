// The network core on its own: no widgets, no application object and no event loop. With
// no notifications to carry to an owner's thread, the worker needs none.
#include "core/Datablock.h"
#include "core/NetworkCore.h"
#include "tests/support/TestPeers.h"

#include <gtest/gtest.h>

#include <string>

using namespace TestPeers;

namespace {

// Takes from the log until it holds `text`; everything taken so far is kept in `log`.
bool TakeUntil(NetworkCore& core, std::string& log, const std::string& text)
{
    return WaitUntil([&] {
        log += core.Log().TakePending();
        return log.find(text) != std::string::npos;
    });
}

}  // namespace

TEST(NetworkCore, ServesAPeerInPrefixedModeAndEndsWithItsCloseLines)
{
    NetworkCore core({}, {});
    core.SetMode(DemoMode::Prefixed);
    const uint16_t port = FreePort();
    core.Listen(0, "All local IP's", port);
    ASSERT_TRUE(core.IsWorkerRunning());
    std::string log;
    ASSERT_TRUE(TakeUntil(core, log, "Maximum idle time per client: 300 seconds\r\n")) << log;
    EXPECT_EQ(log.find("Listening (All local IP's) on Port " + std::to_string(port) + ".... (waiting for FD_ACCEPT)."),
              0u);

    Fd peer = ConnectToLoopback(port);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(SendAll(peer.Get(), EncodeDatablock("hello")));
    EXPECT_TRUE(TakeUntil(core, log, "Received entire datablock (9 Bytes): 'hello'\r\n")) << log;

    ASSERT_TRUE(core.TakeConnectionsChanged());
    ASSERT_TRUE(core.RefreshSnapshot());
    ASSERT_EQ(core.Snapshot().Count(), 1u);
    core.Send(0u, "back\\n");  // "All Clients"
    EXPECT_EQ(ReceiveUpTo(peer.Get(), 9), EncodeDatablock("back\n"));

    core.CloseSocket();
    core.JoinWorker();
    log += core.Log().TakePending();
    // Close Socket's line and the worker's last one come from two threads, in either order.
    EXPECT_NE(log.find("Sending 5 Bytes to Client "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nSocket(s) closed.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nStop Listening.\r\n\r\n"), std::string::npos) << log;
    EXPECT_EQ(core.Engine().GetSocketCount(), 0u);
}

TEST(NetworkCore, RefusesAPortOutOfRangeWithAWarningAndNothingLogged)
{
    std::string warned;
    CoreNotifications notifications;
    notifications.Warning = [&warned](const std::string& text) { warned = text; };
    NetworkCore core({}, notifications);
    core.Connect(Loopback(), 65536);
    EXPECT_EQ(warned, "Please enter a port number from 0 to 65535.");
    EXPECT_FALSE(core.IsWorkerRunning());
    core.Send(std::nullopt, "text");
    core.Send(7u, "");
    EXPECT_EQ(core.Log().TakePending(), "Not connected!\r\nError: You must enter a text!\r\n");
}

TEST(Datablock, TheLengthFieldIsLittleEndianAndCountsItself)
{
    const std::string block = EncodeDatablock(std::string(300, 'x'));
    ASSERT_EQ(block.size(), 304u);
    EXPECT_EQ(block.substr(0, 4), std::string("\x30\x01\x00\x00", 4));
    EXPECT_EQ(ReadBlocksize(reinterpret_cast<const uint8_t*>(block.data())), 304u);
    const uint8_t high[] = {0x04, 0x03, 0x02, 0xF1};
    EXPECT_EQ(ReadBlocksize(high), 0xF1020304u);
}

// A framing set at run time, as a dialog would: it ends what is open, as a mode change
// does, and the next server cuts and frames by it; a text it refuses goes to nobody, said
// once for all clients.
TEST(NetworkCore, AFramingSetAtRunTimeCutsAndFramesBothWays)
{
    NetworkCore core({}, {});
    core.SetMode(DemoMode::Telnet);
    uint16_t port = FreePort();
    core.Listen(0, "All local IP's", port);
    std::string log;
    ASSERT_TRUE(TakeUntil(core, log, "Maximum idle time per client: 300 seconds\r\n")) << log;
    Framing fixed;
    fixed.Cut = Framing::Kind::Fixed;
    fixed.RecordBytes = 4;
    core.SetFraming(fixed);
    EXPECT_EQ(core.Mode(), DemoMode::Custom);
    EXPECT_EQ(core.CurrentFraming(), fixed);
    core.JoinWorker();
    EXPECT_EQ(core.Engine().GetSocketCount(), 0u) << "the server ended, as after SetMode";

    port = FreePort();
    core.Listen(0, "All local IP's", port);
    ASSERT_TRUE(TakeUntil(core, log, "Listening (All local IP's) on Port " + std::to_string(port))) << log;
    Fd first = ConnectToLoopback(port), second = ConnectToLoopback(port);
    ASSERT_TRUE(SendAll(first.Get(), "abcdef"));
    EXPECT_TRUE(TakeUntil(core, log, "Received entire message (4 Bytes): 'abcd'\r\n"
                                     "2 Bytes in RecvMemory (Record= 4 Byte) Waiting for more data...\r\n"))
        << log;
    ASSERT_TRUE(WaitUntil([&] { return core.RefreshSnapshot() && core.Snapshot().Count() == 2; }));
    core.Send(0u, "toolong");
    core.Send(0u, "ok\\r\\n");
    EXPECT_EQ(ReceiveUpTo(first.Get(), 4), "ok\r\n");
    EXPECT_EQ(ReceiveUpTo(second.Get(), 4), "ok\r\n");
    log += core.Log().TakePending();
    const std::string refused = "Error: a record is 4 Bytes, the text is 7. Nothing sent.\r\n";
    const size_t at = log.find(refused);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(refused, at + 1), std::string::npos) << "said once for both clients\n" << log;
    EXPECT_EQ(log.find("Sending 7 Bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("Sending 4 Bytes"), std::string::npos) << log;

    core.SetMode(DemoMode::Prefixed);
    EXPECT_EQ(core.CurrentFraming(), PresetFraming(DemoMode::Prefixed));
    EXPECT_EQ(core.Mode(), DemoMode::Prefixed);
    core.JoinWorker();
}
