// The connection commands and the worker, in the real dialog with real peers.
#include "tests/demo/DialogFixture.h"
#include "tests/engine/TestPeers.h"

#include "demo/TextHelpers.h"

#include <cstdio>

using namespace TestPeers;

namespace {

class ConnectionCommandsTest : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        UseAddresses({Loopback()}, 0);
        Dialog = std::make_unique<DemoDialog>();
        Dialog->show();
    }
    void TearDown() override
    {
        Dialog.reset();
        DialogFixture::TearDown();
    }
    // Starts the server on a free port.
    uint16_t Listen()
    {
        const uint16_t port = FreePort();
        SetField(*Dialog, "PortEdit", QString::number(port));
        Click(*Dialog, "ListenButton");
        EXPECT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
        return port;
    }

    std::unique_ptr<DemoDialog> Dialog;
};

TEST_F(ConnectionCommandsTest, AServerLogsItsClientsData)
{
    const uint16_t port = Listen();
    EXPECT_EQ(Dialog->windowTitle().toStdString(), "Varnholt TCP Socket 1.5 - Server");
    Fd client = ConnectToLoopback(port);
    ASSERT_TRUE(WaitForLog(*Dialog, " --> FD_WRITE  0 Bytes sent"));  // the new connection is writable
    ASSERT_TRUE(SendAll(client.Get(), "hello"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'hello'"));
    const std::string pane = PaneText(*Dialog);
    EXPECT_NE(pane.find("Listening (127.0.0.1) on Port " + std::to_string(port) + ".... (waiting for FD_ACCEPT)."),
              std::string::npos);
    EXPECT_NE(pane.find(" --> FD_READ  5 Bytes received.\n"), std::string::npos) << pane;

    Click(*Dialog, "CloseButton");
    ASSERT_TRUE(WaitForLog(*Dialog, "Stop Listening."));
    const std::string closed = PaneText(*Dialog);
    EXPECT_NE(closed.find("Socket(s) closed.\nStop Listening.\n\n"), std::string::npos) << closed;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Dialog->windowTitle() == "Varnholt TCP Socket 1.5"; }, 5000));
}

}  // namespace
