#pragma once
// The real dialog, offscreen, and what its tests share: waiting for the pane, finding
// controls, catching message boxes, choosing a mode as a user does.
#include "window/DemoDialog.h"
#include "tests/support/Process.h"
#include "tests/support/TestPeers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The dialog's controls, found by their object names.
template <typename T>
T* Named(const DemoDialog& dialog, const char* name)
{
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}
inline QComboBox* ModeListOf(const DemoDialog& dialog) { return Named<QComboBox>(dialog, "ModeList"); }
inline QComboBox* BindListOf(const DemoDialog& dialog) { return Named<QComboBox>(dialog, "BindList"); }
inline QComboBox* RecipientListOf(const DemoDialog& dialog) { return Named<QComboBox>(dialog, "RecipientList"); }
inline QPlainTextEdit* LogEditOf(const DemoDialog& dialog) { return Named<QPlainTextEdit>(dialog, "LogEdit"); }
inline IpAddressEdit* ServerAddressControlOf(const DemoDialog& dialog)
{
    return Named<IpAddressEdit>(dialog, "ServerAddressControl");
}

inline std::string PaneText(const DemoDialog& dialog)
{
    return LogEditOf(dialog)->toPlainText().toStdString();
}

// Runs the event loop until the pane shows something (the first flush).
inline bool WaitForPane(const DemoDialog& dialog)
{
    return QTest::qWaitFor([&dialog] { return !LogEditOf(dialog)->document()->isEmpty(); }, 10000);
}

// Runs the event loop until the window's timer has ticked `ticks` times, however slow the
// machine: a timer of the same period, started after the window's, fires one more time
// beside it. For checks that nothing more happens; text that must come is waited for.
inline void WaitForTicks(int ticks)
{
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    int fired = 0;
    QObject::connect(&probe, &QTimer::timeout, [&fired] { ++fired; });
    probe.start(DemoDialog::UiTimerPeriodMs);
    EXPECT_TRUE(QTest::qWaitFor([&fired, ticks] { return fired > ticks; }, 30000)) << "the timer ticks";
}

template <typename T>
T* Child(DemoDialog& dialog, const char* name)
{
    return Named<T>(dialog, name);
}

inline QLabel* LabelWithText(DemoDialog& dialog, const QString& text)
{
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == text && label->parentWidget() == &dialog)
            return label;
    }
    ADD_FAILURE() << "no label " << text.toStdString();
    return nullptr;
}

// The control that a focused widget belongs to (the widget itself or a part of it).
inline QWidget* ControlOf(QWidget* widget, const QWidget* dialog)
{
    while (widget != nullptr && widget->parentWidget() != dialog)
        widget = widget->parentWidget();
    return widget;
}

// Closes every message box as soon as it is the modal window, and keeps its text.
class MessageBoxCatcher {
public:
    MessageBoxCatcher()
    {
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts.push_back(box->text().toStdString());
                Titles.push_back(box->windowTitle().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        Poll.start(5);
    }
    std::vector<std::string> Texts;
    std::vector<std::string> Titles;

private:
    QTimer Poll;
};

// Text that has reached the pane contains `text`, within the time.
// For a test that runs again as its own child server: copies what the pane gains to standard
// output and hands each byte read from standard input to received, until the parent closes
// standard input.
inline void CopyPaneUntilInputEnds(const DemoDialog& dialog, const std::function<void(char)>& received = {})
{
    size_t shown = 0;
    for (;;) {
        QTest::qWait(20);
        const std::string pane = PaneText(dialog);
        if (pane.size() > shown) {
            std::fwrite(pane.data() + shown, 1, pane.size() - shown, stdout);
            std::fflush(stdout);
            shown = pane.size();
        }
        pollfd input{0, POLLIN, 0};
        char byte = 0;
        if (poll(&input, 1, 0) <= 0)
            continue;
        if (read(0, &byte, 1) <= 0)
            return;
        if (received)
            received(byte);
    }
}

inline bool WaitForLog(const DemoDialog& dialog, const std::string& text, int milliseconds = 10000)
{
    return QTest::qWaitFor([&] { return PaneText(dialog).find(text) != std::string::npos; }, milliseconds);
}

// How often `needle` occurs in `text`, without overlaps.
inline size_t Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

// Text that has reached the pane contains `text` at least `count` times, within the time.
inline bool WaitForLogCount(const DemoDialog& dialog, const std::string& text, size_t count, int milliseconds = 10000)
{
    return QTest::qWaitFor([&] { return Count(PaneText(dialog), text) >= count; }, milliseconds);
}

inline void Click(DemoDialog& dialog, const char* button)
{
    QPushButton* target = Child<QPushButton>(dialog, button);
    if (target != nullptr)
        QTest::mouseClick(target, Qt::LeftButton);
}

inline void SetField(DemoDialog& dialog, const char* field, const QString& text)
{
    if (QLineEdit* edit = Child<QLineEdit>(dialog, field))
        edit->setText(text);
}

// Ends the test program when a step that must end promptly hangs, instead of letting the
// whole suite wait for its time-out.
class HangGuard {
public:
    explicit HangGuard(const char* what, std::chrono::seconds limit = std::chrono::seconds(30))
        : Watch([this, what, limit] {
              std::unique_lock<std::mutex> lock(Lock);
              if (!Changed.wait_for(lock, limit, [this] { return Finished; })) {
                  std::fprintf(stderr, "%s did not end within %lld seconds\n", what, static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Finished = true;
        }
        Changed.notify_all();
        Watch.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Finished = false;
    std::thread Watch;  // last: it starts once the rest is ready
};

// Each test gets its own place for the instance count and the settings (the recent
// servers), away from a running program, the user's own settings and tests running beside
// it.
class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Directory.empty());
        Options.InstanceDirectory = Directory;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(SettingsDirectory));
    }
    void UseAddresses(const std::vector<uint32_t>& addresses, uint32_t result)
    {
        std::vector<NetAddress> wide;
        for (uint32_t address : addresses)
            wide.push_back(NetAddress::V4(address));
        UseNetAddresses(wide, result);
    }
    void UseNetAddresses(std::vector<NetAddress> addresses, uint32_t result)
    {
        Options.Core.LocalAddressSource = [addresses, result](std::vector<NetAddress>& list) {
            list = result == 0 ? addresses : std::vector<NetAddress>{};
            return result;
        };
    }

    TempDirectory Temporary{"DialogFixture"};  // removed after TearDown, with the fixture
    const std::string Directory = Temporary.Path;
    const std::string SettingsDirectory = Directory + "/settings";
    // What each new dialog is given.
    DialogOptions Options;
};

// The sockets of the "Client %X (127.0.0.1) --> FD_ACCEPT " lines in the pane, in order.
inline std::vector<uint32_t> AcceptedSockets(const DemoDialog& dialog)
{
    std::vector<uint32_t> sockets;
    const std::string pane = PaneText(dialog);
    static const std::string Tail = " (127.0.0.1) --> FD_ACCEPT ";
    for (size_t at = pane.find(Tail); at != std::string::npos; at = pane.find(Tail, at + 1)) {
        const size_t start = pane.rfind("Client ", at);
        if (start == std::string::npos)
            continue;
        sockets.push_back(uint32_t(std::stoul(pane.substr(start + 7, at - start - 7), nullptr, 16)));
    }
    return sockets;
}

// The "to:" list as text and item data, from the top.
inline std::vector<std::pair<std::string, uint32_t>> RecipientItems(const DemoDialog& dialog)
{
    std::vector<std::pair<std::string, uint32_t>> items;
    for (int i = 0; i < RecipientListOf(dialog)->count(); ++i)
        items.emplace_back(RecipientListOf(dialog)->itemText(i).toStdString(), RecipientListOf(dialog)->itemData(i).toUInt());
    return items;
}

// Picks a row of a drop-down list the way a user does: opens it and clicks the item.
inline void PickListItem(QComboBox& list, int row)
{
    ASSERT_LT(row, list.count());
    list.showPopup();
    QAbstractItemView* view = list.view();
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->isVisible(); }, 2000));
    const QRect item = view->visualRect(list.model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->isVisible(); }, 2000));
}

// Picks a mode the way a user does.
inline void ChooseMode(DemoDialog& dialog, const QString& text)
{
    const int row = ModeListOf(dialog)->findText(text);
    ASSERT_GE(row, 0);
    PickListItem(*ModeListOf(dialog), row);
}

// Picks mode 0 (Normal), 1 (Prefixed) or 2 (Telnet) as a user does, then listens on a
// free port: the port once the listen is logged, 0 when it is not.
inline uint16_t ListenInMode(DemoDialog& dialog, int mode)
{
    static const char* const Names[] = {"Normal", "Prefixed", "Telnet"};
    if (mode != 0)
        ChooseMode(dialog, QString::fromLatin1(Names[mode]));
    const uint16_t port = TestPeers::FreePort();
    SetField(dialog, "PortEdit", QString::number(port));
    Click(dialog, "ListenButton");
    return WaitForLog(dialog, "Maximum idle time per client") ? port : 0;
}

// The name the server gives a client on 127.0.0.1.
inline std::string ClientText(uint32_t socket)
{
    char text[64];
    std::snprintf(text, sizeof text, "Client %X (127.0.0.1)", socket);
    return text;
}

// A shown dialog whose host has the one address 127.0.0.1; a fixture that wants to
// choose when the dialog comes passes false and calls NewDialog itself.
class LoopbackDialogFixture : public DialogFixture {
protected:
    explicit LoopbackDialogFixture(bool dialogAtSetUp = true) : DialogAtSetUp(dialogAtSetUp) {}
    void SetUp() override
    {
        DialogFixture::SetUp();
        UseAddresses({TestPeers::Loopback()}, 0);
        if (DialogAtSetUp)
            NewDialog();
    }
    void TearDown() override
    {
        Dialog.reset();
    }
    void NewDialog()
    {
        Dialog.reset();
        Dialog = std::make_unique<DemoDialog>(Options);
        Dialog->show();
    }
    // Starts the server on a free port.
    uint16_t Listen()
    {
        const uint16_t port = TestPeers::FreePort();
        SetField(*Dialog, "PortEdit", QString::number(port));
        Click(*Dialog, "ListenButton");
        EXPECT_TRUE(WaitForLog(*Dialog, "Maximum idle time per client: 300 seconds"));
        return port;
    }

    struct Client {
        TestPeers::Fd Peer;
        uint32_t Socket = 0;  // the server's end, as its accept line names it
    };
    // Waits until the server has accepted `peer`, a new connection to it, logged the
    // connection's first write event and listed it.
    Client Accept(TestPeers::Fd peer)
    {
        const size_t before = AcceptedSockets(*Dialog).size();
        Client client{std::move(peer), 0};
        EXPECT_TRUE(client.Peer);
        if (!QTest::qWaitFor([&] { return AcceptedSockets(*Dialog).size() > before; }, 10000)) {
            ADD_FAILURE() << "no accept line\n" << PaneText(*Dialog);
            return client;
        }
        client.Socket = AcceptedSockets(*Dialog)[before];
        EXPECT_TRUE(WaitForLog(*Dialog, ClientText(client.Socket) + " --> FD_WRITE  0 Bytes sent"));
        const auto listed = [&] {
            for (const auto& item : RecipientItems(*Dialog))
                if (item.second == client.Socket)
                    return true;
            return false;
        };
        EXPECT_TRUE(QTest::qWaitFor(listed, 10000)) << ClientText(client.Socket);
        return client;
    }
    Client AddClient(uint16_t port) { return Accept(TestPeers::ConnectToLoopback(port)); }

    std::unique_ptr<DemoDialog> Dialog;

private:
    bool DialogAtSetUp;
};

// Opens the log pane's context menu as a right click does; none when no menu shows.
inline QMenu* OpenLogMenu(DemoDialog& dialog)
{
    QPlainTextEdit* pane = LogEditOf(dialog);
    const QPoint at = pane->viewport()->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &event);
    QMenu* menu = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000);
    return shown ? menu : nullptr;
}

inline QAction* MenuAction(const QMenu& menu, const char* name)
{
    for (QAction* action : menu.actions())
        if (action->objectName() == QLatin1String(name))
            return action;
    return nullptr;
}

// Clicks an item of the log pane's context menu, found by its object name.
inline void ClickLogMenuItem(DemoDialog& dialog, const char* name)
{
    QMenu* menu = OpenLogMenu(dialog);
    ASSERT_NE(menu, nullptr) << "no context menu";
    QAction* action = MenuAction(*menu, name);
    ASSERT_NE(action, nullptr) << name;
    const QPointer<QMenu> open(menu);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 5000)) << "the menu closes";
}
