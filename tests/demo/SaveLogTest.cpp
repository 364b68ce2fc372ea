// Save Log As in the real dialog: through the log pane's context menu and Ctrl+S, to a
// file the test chooses in place of the file dialog.
#include "tests/support/DialogFixture.h"
#include "tests/support/Process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        names.insert(entry.path().string());
    return names;
}

class SaveLogTest : public LoopbackDialogFixture {
protected:
    SaveLogTest() : LoopbackDialogFixture(false) {}
    void SetUp() override
    {
        LoopbackDialogFixture::SetUp();
        Options.ChooseSaveFile = [this] {
            ++Asked;
            return QString::fromStdString(Chosen);
        };
        NewDialog();
        ASSERT_TRUE(WaitForPane(*Dialog));
    }

    std::string Chosen;  // what the file chooser answers; empty: a cancel
    int Asked = 0;
};

}  // namespace

// The file holds the pane's text in UTF-8 with LF line ends, and a final LF also when
// the pane's last line has none; an empty pane gives an empty file.
TEST_F(SaveLogTest, TheFileHoldsThePanesTextWithLineFeeds)
{
    const std::string logged = PaneText(*Dialog);
    ASSERT_TRUE(logged.starts_with("Compiled as MBCS, RELEASE, MultiThreaded, Local IP = 127.0.0.1\n")) << logged;
    Chosen = Directory + "/logged.txt";
    ClickLogMenuItem(*Dialog, "SaveLogAction");
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(ReadFile(Chosen), logged);

    // Typed into the pane: a last line without its break, and letters beyond ASCII.
    LogEditOf(*Dialog)->moveCursor(QTextCursor::End);
    LogEditOf(*Dialog)->insertPlainText(QStringLiteral("typed\nGr\u00fc\u00dfe"));
    Chosen = Directory + "/typed.txt";
    ClickLogMenuItem(*Dialog, "SaveLogAction");
    EXPECT_EQ(ReadFile(Chosen), logged + "typed\nGr\xc3\xbc\xc3\x9f" "e\n");

    Click(*Dialog, "ClearButton");
    ASSERT_EQ(PaneText(*Dialog), "");
    Chosen = Directory + "/empty.txt";
    ClickLogMenuItem(*Dialog, "SaveLogAction");
    ASSERT_TRUE(std::filesystem::exists(Chosen));
    EXPECT_EQ(ReadFile(Chosen), "");
}

// What a peer sent cannot drive the terminal that shows the saved file: its control
// characters are written as \xNN, as in a log file; the rest of the pane stays as it is.
TEST_F(SaveLogTest, APeersControlCharactersAreSavedEscaped)
{
    const uint16_t port = ListenInMode(*Dialog, 0);
    ASSERT_NE(port, 0);
    TestPeers::Fd peer = TestPeers::ConnectToLoopback(port);
    ASSERT_TRUE(peer);
    // Clear the screen, a bell, the C1 control CSI, a carriage return, a byte that is no
    // UTF-8, a tab and a letter beyond ASCII.
    ASSERT_TRUE(TestPeers::SendAll(peer.Get(), "a\x1b[2Jb\x07" "c\xc2\x9b" "d\re\xff" "f\tg\xc3\xbc"));
    ASSERT_TRUE(WaitForLog(*Dialog, "Received: 'a")) << PaneText(*Dialog);
    const std::string pane = PaneText(*Dialog);
    const size_t received = pane.find("Received: 'a");
    const size_t end = pane.find("\n", received);
    ASSERT_NE(end, std::string::npos) << pane;

    Chosen = Directory + "/hostile.txt";
    ClickLogMenuItem(*Dialog, "SaveLogAction");
    ASSERT_EQ(Asked, 1);
    // The log drops carriage returns before the pane, and the pane holds the byte that is no
    // UTF-8 as U+FFFD.
    const std::string escaped = "Received: 'a\\x1b[2Jb\\x07c\\xc2\\x9bde\xef\xbf\xbd" "f\tg\xc3\xbc'";
    EXPECT_EQ(ReadFile(Chosen), pane.substr(0, received) + escaped + pane.substr(end)) << pane;
}

TEST_F(SaveLogTest, CtrlSSavesAsTheMenuDoes)
{
    Dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get()));
    Chosen = Directory + "/shortcut.txt";
    LogEditOf(*Dialog)->setFocus();
    QTest::keyClick(LogEditOf(*Dialog), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(ReadFile(Chosen), PaneText(*Dialog));
    EXPECT_FALSE(PaneText(*Dialog).ends_with("s\n")) << "the key was not typed into the pane";
}

// Cancel does nothing; a file that cannot be written shows the system's reason and leaves
// no file and no log line.
TEST_F(SaveLogTest, ACancelDoesNothingAndAnUnwritableFileShowsWhy)
{
    const std::string before = PaneText(*Dialog);
    const std::set<std::string> entries = Entries(Directory);
    MessageBoxCatcher boxes;
    Chosen = "";
    ClickLogMenuItem(*Dialog, "SaveLogAction");
    EXPECT_EQ(Asked, 1);

    const std::string missing = Directory + "/no-such-folder/log.txt";
    for (const std::string& path : {missing, std::string("/proc/varnholt-log.txt")}) {
        Chosen = path;
        ClickLogMenuItem(*Dialog, "SaveLogAction");
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_EQ(Asked, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Texts.size() >= 2; }, 10000));
    ASSERT_EQ(boxes.Texts.size(), 2u);
    EXPECT_EQ(boxes.Texts[0], "Cannot save the log to " + missing + ": No such file or directory");
    EXPECT_TRUE(boxes.Texts[1].starts_with("Cannot save the log to /proc/varnholt-log.txt: ")) << boxes.Texts[1];
    EXPECT_GT(boxes.Texts[1].size(), std::string("Cannot save the log to /proc/varnholt-log.txt: ").size());
    EXPECT_EQ(boxes.Titles, std::vector<std::string>(2, Dialog->windowTitle().toStdString()));
    EXPECT_EQ(Entries(Directory), entries) << "no file left behind, not even a temporary one";
    WaitForTicks(2);
    EXPECT_EQ(PaneText(*Dialog), before) << "no log line";
}
