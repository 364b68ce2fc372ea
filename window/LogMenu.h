#pragma once
// The log pane's context menu: the edit's own menu, the window's own actions, then "Show
// Bytes as Hex" (the core's hex view), "Save Log As..." (also Ctrl+S in the window),
// which writes the pane's text to a file the user chooses, and "Log to File...", checked
// while the core appends every entry to a file the user chose. User-interface thread
// only; the pane, the window and the core outlive the menu.

#include <QAction>
#include <QFont>
#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class NetworkCore;
class QPlainTextEdit;
class QPoint;
class QWidget;

class LogMenu : public QObject {
    Q_OBJECT

public:
    // Asks for the file to save the log to, or to log to; an empty name is a cancel.
    using FileChooser = std::function<QString()>;

    // A chooser left empty: the toolkit's file dialog.
    LogMenu(QPlainTextEdit& pane, QWidget& window, NetworkCore& core, FileChooser chooseFile,
            FileChooser chooseLogFile = {});

    // Actions of the window's own, shown between the edit's and the log's.
    void AddWindowActions(std::vector<QAction*> actions) { WindowActions = std::move(actions); }

    // Switches the hex view as the action does, check mark included.
    void SetHexView(bool on) { HexAction.setChecked(on); }

    // Save Log As: the pane's text, UTF-8 with LF line ends and a final LF, its control
    // characters escaped as in a log file (core/TerminalText.h), to the file chosen; a file
    // that cannot be written shows the system's reason in a message box and stays as it was.
    void SaveLog();

    // Starts logging to file as Log to File does once a file is chosen: a file that cannot
    // be opened shows the system's reason in a message box and leaves the action unchecked.
    void StartLogFile(const QString& file);
    // Its two halves: the open, which checks the action when it works (0) or returns the
    // errno value, and the message box for a failed one. A path is the file name's bytes,
    // as the command line gave them.
    uint32_t OpenLogFile(const std::string& path);
    void ShowOpenFailure(const std::string& path, uint32_t error);
    // The core's logging to the file has ended by itself: the check mark goes.
    void LogFileEnded() { LogFileAction.setChecked(false); }

private:
    // Log to File: asks for a file and starts, or stops (after writing what is pending).
    void SwitchLogFile(bool on);
    void ShowMenu(const QPoint& position);

    QPlainTextEdit& Pane;
    QWidget& Window;
    NetworkCore& Core;
    const FileChooser ChooseFile;
    const FileChooser ChooseLogFile;
    QAction HexAction;
    QAction SaveAction;
    QAction LogFileAction;
    QFont PaneFont;  // the pane's own, given back when the hex view goes off
    std::vector<QAction*> WindowActions;
};
