// After a flood larger than the pane keeps, the pane holds the newest lines of the log, in
// order, as many as its limits let in; what the user typed into it before stays where it
// was until it falls off the top; the caret is at the end. Per mode, with a real peer and
// the pane's limits lowered so that a small flood exceeds them.
#include "tests/support/DialogFixture.h"
#include "tests/support/LoadHelpers.h"
#include "tests/support/TestPeers.h"

#include <QPlainTextEdit>
#include <QTextCursor>

#include <string>
#include <vector>

using namespace TestPeers;

namespace {

class PaneNewestLinesTest : public DialogFixture {};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    if (at < text.size())
        lines.push_back(text.substr(at));
    return lines;
}

// The pane's text as the log line of message i of the mode shows it.
std::string MessageLine(int mode, uint32_t i)
{
    const std::string message = FloodMessage(mode, i);
    if (mode == 1)
        return "Received entire datablock (1024 Bytes): '" + message.substr(4) + "'";
    return "Received entire line: '" + message.substr(0, message.size() - 1) + "'";
}

TEST_F(PaneNewestLinesTest, AfterAFloodThePaneHoldsTheNewestLinesTheLimitsLeave)
{
    struct Case {
        const char* Name;
        int Mode;
        qsizetype PaneLimit;
        qsizetype LineLimit;
    };
    // The line limit binds in Telnet mode, the character limit in the other two.
    const Case cases[] = {
        {"Normal", 0, 120'000, 1'000},
        {"Prefixed", 1, 30'000, 1'000},
        {"Telnet", 2, 1'000'000, 300},
    };
    UseAddresses({Loopback()}, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DemoDialog dialog(Options);
        dialog.show();
        dialog.PaneConsumer().SetPaneLimit(c.PaneLimit);
        dialog.PaneConsumer().SetLineLimit(c.LineLimit);
        const uint16_t port = ListenInMode(dialog, c.Mode);
        ASSERT_NE(port, 0);

        // The user types a line at the end of the pane; the next lines come behind it.
        QPlainTextEdit* pane = LogEditOf(dialog);
        pane->setFocus();
        pane->moveCursor(QTextCursor::End);
        QTest::keyClicks(pane, "typed by the user");
        QTest::keyClick(pane, Qt::Key_Return);
        const std::string before = PaneText(dialog);
        ASSERT_NE(before.find("typed by the user\n"), std::string::npos);
        Fd client = ConnectToLoopback(port);
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitForLog(dialog, "FD_ACCEPT"));
        const std::string typed = PaneText(dialog);
        ASSERT_EQ(typed.rfind(before, 0), 0u) << "what was there, the typed line included, stays in front";

        const uint32_t messages = uint32_t((4u << 20) / FloodMessage(c.Mode, 0).size());
        std::string flood;
        for (uint32_t i = 0; i < messages; ++i)
            flood += FloodMessage(c.Mode, i);
        ASSERT_TRUE(SendAll(client.Get(), flood));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Core().BytesReceived() >= flood.size(); }, 120000));
        // Ticks move what is pending until nothing more comes.
        for (uint64_t shown = ~0ull; shown != dialog.LinesShown();) {
            shown = dialog.LinesShown();
            WaitForTicks(3);
        }

        const std::string text = PaneText(dialog);
        const std::vector<std::string> lines = Lines(text);
        EXPECT_EQ(text.find("typed by the user"), std::string::npos) << "the typed line fell off with the old lines";
        EXPECT_LE(qsizetype(text.size()), c.PaneLimit);
        EXPECT_LE(qsizetype(lines.size()), c.LineLimit);
        EXPECT_EQ(pane->textCursor().position(), pane->document()->characterCount() - 1) << "the caret at the end";

        // The newest lines, none missing, none out of order, up to the last message.
        if (c.Mode == 0) {
            const std::string last = FloodMessage(0, messages - 1);
            const size_t entry = text.rfind("Received: '");
            ASSERT_NE(entry, std::string::npos);
            const size_t cut = text.find("...<cut>", entry);
            if (cut == std::string::npos) {
                EXPECT_NE(text.find(last + "'", entry), std::string::npos) << "the last read ends with the last message";
            } else {
                // A last read longer than an entry shows its start: bytes of the flood's last 64 KiB.
                const std::string shown = text.substr(entry + 11, cut - entry - 11);
                const size_t at = flood.rfind(shown);
                ASSERT_NE(at, std::string::npos) << "the last read shows bytes of the flood";
                EXPECT_LE(flood.size() - at, size_t(64 * 1024)) << "from its last read";
            }
        } else {
            std::vector<std::string> shownMessages;
            for (const std::string& line : lines)
                if (line.rfind("Received entire", 0) == 0)
                    shownMessages.push_back(line);
            ASSERT_FALSE(shownMessages.empty());
            const uint32_t first = messages - uint32_t(shownMessages.size());
            for (size_t i = 0; i < shownMessages.size(); ++i)
                ASSERT_EQ(shownMessages[i], MessageLine(c.Mode, first + uint32_t(i))) << i;
            // The pane is full: the line limit is reached, or the message before the first
            // one shown (at least as long as any other line) would not fit.
            if (qsizetype(lines.size()) < c.LineLimit) {
                EXPECT_GT(text.size() + MessageLine(c.Mode, first - 1).size() + 1, size_t(c.PaneLimit));
            }
            EXPECT_EQ(lines.front().rfind("Received entire", 0) == 0 ||
                          lines.front().find(" Bytes in RecvMemory") != std::string::npos ||
                          lines.front().find(" --> FD_READ ") != std::string::npos,
                      true)
                << "whole lines only: " << lines.front();
        }
        if (c.Mode == 0) {
            // Whole lines only, and full: another entry of the read's size would not fit.
            EXPECT_TRUE(lines.front().find("--> FD_READ") != std::string::npos ||
                        lines.front().rfind("Received: '", 0) == 0)
                << lines.front().substr(0, 80);
            EXPECT_GT(text.size() + LogEntries::EntryLimit, size_t(c.PaneLimit));
        }
    }
}

}  // namespace
