#pragma once
// DemoDialog: the window front end. It reads its controls and calls the network core,
// which it owns; it shows the log in its pane and lays out its controls in dialog units
// of its font, like the window template it was designed as.
//
// Owner and threads: user-interface thread only. The core's notifications arrive on that
// thread too (the worker waits for them), and the dialog outlives its core's worker.

#include "core/CommandLine.h"
#include "core/NetworkCore.h"
#include "core/ProgramTitle.h"
#include "window/ConnectionsView.h"
#include "window/InstanceCounter.h"
#include "window/IpAddressEdit.h"
#include "window/LogMenu.h"
#include "window/LogPane.h"
#include "window/RefreshingComboBox.h"
#include "window/TlsActions.h"

#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class FramingDialog;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TextHistoryKeys;

struct DialogOptions {
    CoreOptions Core;
    // Where the instance count lives; empty: the counter's default directory.
    std::string InstanceDirectory;
    // Asks for the file Save Log As writes; empty: the toolkit's file dialog.
    LogMenu::FileChooser ChooseSaveFile;
    // Asks for the file Log to File appends to; empty: the toolkit's file dialog.
    LogMenu::FileChooser ChooseLogFile;
    // --log-file: opened before the start-up line, so that the file holds every line; a
    // file that cannot be opened is reported once the window's loop runs.
    std::optional<std::string> LogFile;
};

class DemoDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* WindowTitle = ProgramTitle;
    static constexpr int UiTimerId = 103;
    static constexpr int UiTimerPeriodMs = 50;

    explicit DemoDialog(DialogOptions options = {}, QWidget* parent = nullptr);
    ~DemoDialog() override;
    DemoDialog(const DemoDialog&) = delete;
    DemoDialog& operator=(const DemoDialog&) = delete;

    // One log entry, printf-style. Any thread.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Between the "Text" and "Port" edits and the values the commands use. Reading a
    // "Port" text that is not a whole 32-bit number warns the user, keeps the port and
    // returns false; the text has been read by then.
    bool ExchangeData(bool fromControls);
    // The values the last exchange holds.
    const std::string& ExchangedText() const { return MessageText; }
    int32_t ExchangedPort() const { return PortNumber; }

    // Sets the controls the command line names and presses Listen or Connect as asked,
    // as a user would; called once the window shows. The log file is not among them: it
    // opens with the dialog (DialogOptions::LogFile).
    void ApplyStartRequest(const StartRequest& request);

    // Every timer tick of the window; only UiTimerId does anything.
    void OnUiTimer(int timerId);
    // Lines flushed into the pane so far, including those it has dropped since.
    uint64_t LinesShown() const { return Pane.LinesShown(); }
    // The pane's consumer of the log, for its limits.
    LogPane& PaneConsumer() { return Pane; }

    // The window's offset for the count of copies before this one.
    static QPoint InstanceOffset(uint32_t previousCount);

    // The network core, for its facts.
    NetworkCore& Core() { return Network; }
    const NetworkCore& Core() const { return Network; }

    // The connections window and the log menu's "Show Connections" (Ctrl+Shift+C) that
    // shows and hides it.
    ConnectionsView& ConnectionsWindow() { return *Connections; }
    QAction& ShowConnectionsAction() { return ConnectionsAction; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // The cancel command (Escape); also where the close box ends up.
    void reject() override;

private:
    void BuildWindow();
    // The Hex switch and the Repeat controls.
    void BuildExtraControls(const QSize& base);
    // The connections window, hidden, and the action that shows it.
    void BuildConnectionsWindow();
    void OnInitWindow();
    // "bind to:" from the addresses the core read last.
    void FillBindList();
    // Reads the addresses again and refills "bind to:", keeping the item selected while
    // its text is still listed (else the first).
    void RefreshBindList();
    void OnShow();
    void OnCloseRequest();
    void OnCancel();
    void OnOk();
    void OnDemoModeChange();
    // The mode list's custom row: the framing dialog, modal to the window only, so that
    // the log goes on meanwhile; OK sets the framing as a pick of a mode sets its own.
    void OnCustomFraming();
    void OnListen();
    void OnConnect();
    void OnCloseSocket();
    void OnSend();
    // Repeat starts a repeat of what Send would send, or stops the one that runs.
    void OnRepeat();
    void ShowRepeatState();
    // What Send and Repeat send: the form the Hex switch chooses; the text goes into the
    // history.
    SendForm TakeSendForm();
    // The selected "to:" item; none when the list is empty.
    std::optional<Recipient> ChosenRecipient() const;
    void OnClear();
    // What the connections window asks for a row: its connection picked in "to:" (kept as
    // the list is rebuilt), or the Text sent to it as Send sends it.
    void SelectRecipient(const Recipient& recipient);
    void SendTextTo(const Recipient& recipient);
    // Rebuilds "to:" after a change of connections, keeping the selected peer while it
    // is still connected.
    void RefreshRecipients();
    void FlushLog();
    // What the core tells the window.
    CoreNotifications Notifications();

    // The controls are children of the dialog, declared first so that they outlive the
    // core and its worker, whose notifications use them.
    RefreshingComboBox ModeList;  // its custom row joins when it first opens
    RefreshingComboBox BindList;  // read again each time it opens
    QPlainTextEdit LogEdit;
    QComboBox RecipientList;
    IpAddressEdit ServerAddressControl;
    QLabel* PortLabel = nullptr;
    QLineEdit* PortEdit = nullptr;
    QPushButton* ListenButton = nullptr;
    QPushButton* ConnectButton = nullptr;
    QPushButton* CloseButton = nullptr;
    QLabel* ServerLabel = nullptr;
    QLabel* TextLabel = nullptr;
    QLineEdit* TextEdit = nullptr;
    QPushButton* SendButton = nullptr;
    QLabel* RecipientLabel = nullptr;
    QPushButton* ClearButton = nullptr;
    QLabel* BindLabel = nullptr;
    QLabel* ModeLabel = nullptr;
    // Beyond the window's template, in its free space and out of its Tab order: each has
    // an Alt key instead.
    QCheckBox* HexSwitch = nullptr;
    QPushButton* RepeatButton = nullptr;
    QLineEdit* RepeatCountEdit = nullptr;  // empty: until stopped
    QLabel* RepeatTimesLabel = nullptr;
    QLabel* RepeatEveryLabel = nullptr;
    QLineEdit* RepeatEveryEdit = nullptr;
    QLabel* RepeatMsLabel = nullptr;
    TextHistoryKeys* History = nullptr;    // a child of the "Text" field

    const std::string InstanceDirectory;
    std::string MessageText = "Hello World";
    int32_t PortNumber = DefaultPort;
    NetworkCore Network;
    LogPane Pane{Network.Log(), LogDelivery::NewestPart};  // the pane shows only the newest lines
    LogMenu Menu;
    TlsActions Tls{*this};
    QAction ConnectionsAction;
    std::unique_ptr<ConnectionsView> Connections;  // goes before the core it reads
    std::unique_ptr<InstanceCounter> Instances;  // kept for the dialog's life, like an open count
    std::unique_ptr<FramingDialog> FramingChoice;  // while open; it goes before the core it sets
    QTimer UiTimer;                              // declared last: it stops first
};
