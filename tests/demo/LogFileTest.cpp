// Log to File in the real dialog: through the log pane's context menu, to a file the test
// chooses in place of the file dialog, and by --log-file; real peers on loopback send text
// that tries to forge a line or drive a terminal; a full disk (/dev/full) and a path that
// cannot be opened.
#include "tests/support/DialogFixture.h"
#include "tests/support/LogFileLines.h"
#include "tests/support/TestPeers.h"

#include <QAction>

#include <string>

using namespace TestPeers;
using namespace std::string_literals;

namespace {

class LogFileTest : public LoopbackDialogFixture {
protected:
    LogFileTest() : LoopbackDialogFixture(false) {}
    void SetUp() override
    {
        LoopbackDialogFixture::SetUp();
        Options.ChooseLogFile = [this] {
            ++Asked;
            return QString::fromStdString(Chosen);
        };
        NewDialog();
        ASSERT_TRUE(WaitForPane(*Dialog));
    }
    // The check mark of Log to File, as the menu shows it.
    bool Checked()
    {
        QMenu* menu = OpenLogMenu(*Dialog);
        EXPECT_NE(menu, nullptr);
        if (menu == nullptr)
            return false;
        QAction* action = MenuAction(*menu, "LogFileAction");
        const bool checked = action != nullptr && action->isChecked();
        menu->close();
        return checked;
    }

    std::string Chosen;  // what the file chooser answers; empty: a cancel
    int Asked = 0;
};

}  // namespace

// Every entry from the start on, hex dumps included, each line with its own time; a peer's
// forged line and escape sequence end up inside a stamped line, escaped. Unchecking writes
// what is pending and stops; a cancel starts nothing.
TEST_F(LogFileTest, EveryLineHasItsTimeAndAPeerCanNeitherForgeALineNorDriveATerminal)
{
    Chosen = "";
    ClickLogMenuItem(*Dialog, "LogFileAction");
    EXPECT_EQ(Asked, 1);
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    EXPECT_FALSE(Checked()) << "a cancel";

    Chosen = Directory + "/log.txt";
    ClickLogMenuItem(*Dialog, "LogFileAction");
    EXPECT_EQ(Asked, 2);
    ASSERT_TRUE(Dialog->Core().IsLoggingToFile());
    EXPECT_TRUE(Checked());
    ClickLogMenuItem(*Dialog, "HexViewAction");
    const uint16_t port = Listen();
    Client client = AddClient(port);
    const std::string forged = "2026-01-01T00:00:00.000 Forged";
    ASSERT_TRUE(SendAll(client.Peer.Get(), "ok\n" + forged + "\x1b[2J\x07\x9b\xc2\x9b\r\n"));
    ASSERT_TRUE(WaitForLog(*Dialog, "|ok.2026-01-01T00|"));
    ClickLogMenuItem(*Dialog, "LogFileAction");
    EXPECT_EQ(Asked, 2) << "unchecking asks for nothing";
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    EXPECT_FALSE(Checked());
    const std::string logged = ReadWholeFile(Chosen);
    ASSERT_TRUE(SendAll(client.Peer.Get(), "after the stop\n"));
    ASSERT_TRUE(WaitForLog(*Dialog, "after the stop"));

    const LogFileLines lines = SplitLogFile(logged);
    EXPECT_TRUE(lines.Unstamped.empty()) << lines.Unstamped.front();
    EXPECT_TRUE(lines.EndsWithLineFeed);
    EXPECT_EQ(lines.RawControls, 0u) << logged;
    EXPECT_TRUE(lines.StampsInOrder);
    std::string texts;
    for (const std::string& text : lines.Texts)
        texts += text + "\n";
    EXPECT_TRUE(texts.starts_with("Listening (127.0.0.1) on Port ")) << texts;
    EXPECT_NE(texts.find("Received: 'ok\n" + forged + "\\x1b[2J\\x07\\x9b\\xc2\\x9b\n'\n"), std::string::npos)
        << texts;
    EXPECT_NE(texts.find("|ok.2026-01-01T00|\n"), std::string::npos) << "the hex dump too";
    EXPECT_EQ(ReadWholeFile(Chosen), logged) << "nothing after the stop";
    for (size_t i = 0; i < lines.Texts.size(); ++i) {
        if (lines.Texts[i].starts_with(forged)) {
            EXPECT_NE(lines.Stamps[i] + " ", forged.substr(0, 24)) << "the forged stamp follows a real one";
        }
    }
}

// A full disk: one line says so, the logging ends and the action is unchecked, and the
// program goes on serving.
TEST_F(LogFileTest, AWriteErrorIsReportedOnceAndTheProgramGoesOn)
{
    Chosen = "/dev/full";
    ClickLogMenuItem(*Dialog, "LogFileAction");
    const std::string report = "Log file /dev/full: No space left on device. Logging to the file ended.";
    const uint16_t port = Listen();  // its lines are the first writes
    ASSERT_TRUE(WaitForLog(*Dialog, report));
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    EXPECT_FALSE(Checked());
    Client client = AddClient(port);
    ASSERT_TRUE(SendAll(client.Peer.Get(), "still served\n"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'still served"));
    EXPECT_EQ(Count(PaneText(*Dialog), report), 1u);
}

// A file that cannot be opened, from the menu or from --log-file: the system's reason in a
// message box, the action unchecked, no log line.
TEST_F(LogFileTest, AFileThatCannotBeOpenedShowsWhy)
{
    MessageBoxCatcher boxes;
    const std::string before = PaneText(*Dialog);
    const std::string missing = Directory + "/no-such-folder/log.txt";
    Chosen = missing;
    ClickLogMenuItem(*Dialog, "LogFileAction");
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() >= 1; }, 10000));
    WaitForTicks(2);
    EXPECT_EQ(PaneText(*Dialog), before) << "no log line";
    EXPECT_FALSE(Checked());

    Options.LogFile = Directory;  // a folder
    NewDialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() >= 2; }, 10000));
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_EQ(boxes.Texts[0], "Cannot log to " + missing + ": No such file or directory");
    EXPECT_EQ(boxes.Texts[1], "Cannot log to " + Directory + ": Is a directory");
    EXPECT_EQ(boxes.Titles, std::vector<std::string>(2, Dialog->windowTitle().toStdString()));
    EXPECT_FALSE(Dialog->Core().IsLoggingToFile());
    EXPECT_FALSE(Checked());
    EXPECT_FALSE(std::filesystem::exists(missing));
    ASSERT_TRUE(WaitForPane(*Dialog));
    WaitForTicks(2);
    EXPECT_EQ(PaneText(*Dialog), before) << "the start-up line alone";
}

// --log-file opens with the window, so that the file holds every line the pane shows,
// the start-up line first.
TEST_F(LogFileTest, TheCommandLinesFileHoldsTheWholeLog)
{
    Options.LogFile = Directory + "/started.txt";
    NewDialog();
    EXPECT_TRUE(Dialog->Core().IsLoggingToFile());
    EXPECT_TRUE(Checked());
    StartRequest request;
    request.Port = FreePort();
    request.Listen = true;
    Dialog->ApplyStartRequest(request);
    ASSERT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
    ClickLogMenuItem(*Dialog, "LogFileAction");  // writes what is pending and stops
    EXPECT_EQ(Asked, 0);
    ASSERT_FALSE(Dialog->Core().IsLoggingToFile());

    std::string texts;
    for (const std::string& text : SplitLogFile(ReadWholeFile(*Options.LogFile)).Texts)
        texts += text + "\n";
    EXPECT_EQ(texts, PaneText(*Dialog));
    EXPECT_TRUE(texts.starts_with("Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 127.0.0.1\nListening")) << texts;
}
