#pragma once
// The log pane's context menu: the edit's own menu, then "Show Bytes as Hex" (the core's
// hex view) and "Save Log As..." (also Ctrl+S in the window), which writes the pane's text
// to a file the user chooses. User-interface thread only; the pane, the window and the
// core outlive the menu.

#include <QAction>
#include <QFont>
#include <QObject>
#include <QString>

#include <functional>

class NetworkCore;
class QPlainTextEdit;
class QPoint;
class QWidget;

class LogMenu : public QObject {
    Q_OBJECT

public:
    // Asks for the file to save the log to; an empty name is a cancel.
    using FileChooser = std::function<QString()>;

    // chooseFile empty: the toolkit's file dialog.
    LogMenu(QPlainTextEdit& pane, QWidget& window, NetworkCore& core, FileChooser chooseFile);

    // Switches the hex view as the action does, check mark included.
    void SetHexView(bool on) { HexAction.setChecked(on); }

    // Save Log As: the pane's text, UTF-8 with LF line ends and a final LF, to the file
    // chosen; a file that cannot be written shows the system's reason in a message box
    // and stays as it was.
    void SaveLog();

private:
    void ShowMenu(const QPoint& position);

    QPlainTextEdit& Pane;
    QWidget& Window;
    NetworkCore& Core;
    const FileChooser ChooseFile;
    QAction HexAction;
    QAction SaveAction;
    QFont PaneFont;  // the pane's own, given back when the hex view goes off
};
