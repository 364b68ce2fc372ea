#pragma once
// DemoDialog: the program's one window. It owns the socket engine and every value the
// commands, the worker thread, the log and the recipient list share, and lays out its
// controls in dialog units of its font, like the window template it was designed as.

#include "demo/InstanceCounter.h"
#include "demo/IpAddressEdit.h"
#include "core/LogQueue.h"
#include "demo/LogPane.h"
#include "demo/Worker.h"
#include "engine/SocketIpList.h"
#include "engine/TcpSocket.h"

#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class DemoDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* WindowTitle = "Varnholt TCP Socket 1.5";
    static constexpr int UiTimerId = 103;
    static constexpr int UiTimerPeriodMs = 50;
    static constexpr int32_t TelnetPort = 23;

    // Replaces Engine.GetLocalIPs when set (tests give fixed addresses or a failure).
    using LocalAddressLookup = std::function<uint32_t(SocketIpList&)>;
    static inline LocalAddressLookup LocalAddressSource;
    // The idle limit a server gives each client; tests shorten it.
    static inline int32_t ServerIdleSeconds = 300;
    // Where the instance count lives; empty: the counter's default directory.
    static inline std::string InstanceDirectory;

    explicit DemoDialog(QWidget* parent = nullptr);
    ~DemoDialog() override;
    DemoDialog(const DemoDialog&) = delete;
    DemoDialog& operator=(const DemoDialog&) = delete;

    // One log entry, printf-style. Any thread.
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Between the "Text" and "Port" edits and MessageText and PortNumber. Reading a
    // "Port" text that is not a whole 32-bit number warns the user, keeps PortNumber and
    // returns false; MessageText has been read by then.
    bool ExchangeData(bool fromControls);

    // Every timer tick of the window; only UiTimerId does anything.
    void OnUiTimer(int timerId);

    // The window's offset for the count of copies before this one.
    static QPoint InstanceOffset(uint32_t previousCount);

    // The display text of a peer: "Client %X (%s)" in server role, else "Server (%s)",
    // with the address from the last snapshot of connected sockets.
    std::string FormatPeer(uint32_t socket) const;

    // Shared by the commands, the worker, the log and the recipient list. The controls
    // are children of the dialog, declared here so that they outlive everything below.
    QComboBox ModeList;
    QComboBox BindList;
    QPlainTextEdit LogEdit;
    QComboBox RecipientList;
    IpAddressEdit ServerAddressControl;
    std::string MessageText = "Hello World";
    int32_t PortNumber = 2000;
    TcpSocket Engine;
    std::atomic<uint32_t> ShuttingDown{0};
    std::atomic<uint32_t> ConnectionsChanged{0};
    LogQueue Log;
    LogPane Pane{Log};
    // The worker thread: started by a successful Listen or Connect command.
    Worker WorkerHandle{this};
    std::atomic<int32_t> DemoMode{0};
    SocketIpList LocalIPs{40, 40};
    SocketIpList ConnectedSockets{256, 256};

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    // The cancel command (Escape); also where the close box ends up.
    void reject() override;

private:
    void BuildWindow();
    void OnInitWindow();
    void OnShow();
    void OnCloseRequest();
    void OnCancel();
    void OnOk();
    void OnDemoModeChange();
    void OnListen();
    void OnConnect();
    void OnCloseSocket();
    void OnSend();
    void OnClear();
    void RefreshRecipients();

    // The common start of Listen and Connect: reads the controls, refuses a port outside
    // 0 to 65535 (with a box) and an engine in use, and waits for an ending worker.
    bool BeginConnectionCommand();
    void StartWorker();
    // One worker at a time: waits for one that is still ending.
    void JoinEndingWorker();
    // Closes whatever the engine holds, logs it and empties "to:". Either thread.
    void CloseSockets();
    // Carries out a window call on the user-interface thread; from the worker it waits.
    void RunOnUiThread(const std::function<void()>& call);
    // The worker's loop: every network event becomes log lines. Worker thread.
    void WorkerThread();
    // Sends one text to one socket. False after an error that does not concern only that
    // connection, when all is closed.
    bool SendText(uint32_t socket, std::string text);
    // ShuttingDown = 1 and the engine closed, once, before the dialog ends.
    void BeginShutdown();

    // Controls reached through no shared member.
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

    std::unique_ptr<InstanceCounter> Instances;  // kept for the dialog's life, like an open count
    QTimer UiTimer;                              // declared last: it stops first
};
