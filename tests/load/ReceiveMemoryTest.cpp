// Clients that each send one big datablock and then stay: once their messages are done,
// the program holds no more memory than before they came.
#include "tests/support/DialogFixture.h"
#include "tests/support/TestPeers.h"
#include "tests/support/LoadHelpers.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace TestPeers;

namespace {

// Instrumented builds check the same paths with fewer clients (62 is as many as the
// server takes); their memory says little.
constexpr int Clients = Instrumented ? 4 : 62;
constexpr bool MeasureMemory = !Instrumented;
constexpr uint32_t BlockBytes = 64u << 20;  // the largest datablock, its length field included
constexpr uint64_t MemoryMargin = 256ull << 20;

// One datablock of BlockBytes, as Prefixed mode frames it.
std::string BigDatablock()
{
    std::string block(BlockBytes, 'm');
    std::memcpy(block.data(), &BlockBytes, 4);  // little-endian on this host
    return block;
}

class ReceiveMemoryTest : public LoopbackDialogFixture {};

TEST_F(ReceiveMemoryTest, ClientsThatStayAfterOneBigDatablockEachHoldNoMemoryForIt)
{
    ChooseMode(*Dialog, QStringLiteral("Prefixed"));
    const uint16_t port = Listen();
    std::string block = BigDatablock();
    const uint64_t before = ProcessStatusBytes("VmRSS:");

    std::vector<Fd> staying;
    for (int i = 0; i < Clients; ++i) {
        SCOPED_TRACE(i);
        // Each client's block starts with its own number, which the log line shows.
        char mark[16];
        std::snprintf(mark, sizeof mark, "client %02d:", i);
        std::memcpy(block.data() + 4, mark, std::strlen(mark));
        const std::string received =
            "Received entire datablock (" + std::to_string(BlockBytes) + " Bytes): '" + mark;
        Fd peer = ConnectToLoopback(port);
        ASSERT_TRUE(peer);
        // The window's thread must go on taking the log, so the peer sends from its own.
        bool sent = false;
        std::thread sender([&] { sent = SendAll(peer.Get(), block); });
        const bool arrived = WaitForLog(*Dialog, received, 120000);
        sender.join();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(arrived);
        staying.push_back(std::move(peer));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return RecipientItems(*Dialog).size() == size_t(Clients) + 1; }, 10000));
    EXPECT_EQ(Dialog->Core().Engine().GetSocketCount(), uint32_t(Clients) + 1) << "every client stayed";

    const uint64_t after = ProcessStatusBytes("VmRSS:");
    std::printf("resident memory before %llu MiB, after %d clients %llu MiB\n",
                static_cast<unsigned long long>(before >> 20), Clients, static_cast<unsigned long long>(after >> 20));
    if (MeasureMemory) {
        EXPECT_LT(after, before + MemoryMargin);
    }
}

}  // namespace
