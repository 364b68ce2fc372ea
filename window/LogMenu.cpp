#include "window/LogMenu.h"

#include "core/LogFile.h"
#include "core/NetworkCore.h"
#include "core/TerminalText.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSaveFile>

#include <string>
#include <string_view>
#include <utility>

namespace {

// The text as the file holds it; false with the system's reason when it cannot be
// written. Through a save file: a failed write leaves no half file behind.
bool WriteLogFile(const QString& file, const QString& text, QString& reason)
{
    // Escaped as the log file is: a peer's control characters must not drive the terminal
    // that shows the file later.
    const QByteArray utf8 = text.toUtf8();
    std::string bytes = EscapeForTerminal(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (!bytes.empty() && bytes.back() != '\n')
        bytes += '\n';  // the pane's last line may lack its break when typed into
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !out.commit()) {
        reason = out.errorString();
        return false;
    }
    return true;
}

}  // namespace

LogMenu::LogMenu(QPlainTextEdit& pane, QWidget& window, NetworkCore& core, FileChooser chooseFile,
                 FileChooser chooseLogFile)
    : Pane(pane),
      Window(window),
      Core(core),
      ChooseFile(std::move(chooseFile)),
      ChooseLogFile(std::move(chooseLogFile)),
      HexAction(QStringLiteral("Show Bytes as Hex"), this),
      SaveAction(QStringLiteral("Save Log As..."), this),
      LogFileAction(QStringLiteral("Log to File..."), this)
{
    HexAction.setObjectName(QStringLiteral("HexViewAction"));
    HexAction.setCheckable(true);
    HexAction.setChecked(Core.IsHexViewOn());
    connect(&HexAction, &QAction::toggled, this, [this](bool on) {
        Core.SetHexView(on);
        // The dump's columns line up only in a font of fixed pitch, of the pane's size.
        if (on) {
            PaneFont = Pane.font();
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPointSizeF(PaneFont.pointSizeF());
            fixed.setStyleStrategy(PaneFont.styleStrategy());
            Pane.setFont(fixed);
        } else {
            Pane.setFont(PaneFont);
        }
    });

    SaveAction.setObjectName(QStringLiteral("SaveLogAction"));
    SaveAction.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(&SaveAction, &QAction::triggered, this, [this] { SaveLog(); });
    Window.addAction(&SaveAction);  // the shortcut works anywhere in the window

    LogFileAction.setObjectName(QStringLiteral("LogFileAction"));
    LogFileAction.setCheckable(true);
    LogFileAction.setChecked(Core.IsLoggingToFile());
    // triggered, not toggled: only the user's click asks for a file, not a check mark set here.
    connect(&LogFileAction, &QAction::triggered, this, [this](bool on) { SwitchLogFile(on); });

    Pane.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&Pane, &QWidget::customContextMenuRequested, this, &LogMenu::ShowMenu);
}

void LogMenu::ShowMenu(const QPoint& position)
{
    QMenu* menu = Pane.createStandardContextMenu();
    menu->setObjectName(QStringLiteral("LogMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!WindowActions.empty()) {
        menu->addSeparator();
        for (QAction* action : WindowActions)
            menu->addAction(action);
    }
    menu->addSeparator();
    menu->addAction(&HexAction);
    menu->addAction(&SaveAction);
    menu->addAction(&LogFileAction);
    // The position comes in the pane's viewport coordinates.
    menu->popup(Pane.viewport()->mapToGlobal(position));
}

void LogMenu::SaveLog()
{
    const QString file = ChooseFile ? ChooseFile() : QFileDialog::getSaveFileName(&Window, SaveAction.text());
    if (file.isEmpty())
        return;
    QString reason;
    if (!WriteLogFile(file, Pane.toPlainText(), reason))
        QMessageBox::warning(&Window, Window.windowTitle(),
                             QStringLiteral("Cannot save the log to %1: %2").arg(file, reason));
}

void LogMenu::SwitchLogFile(bool on)
{
    if (!on) {
        Core.StopLogFile();
        return;
    }
    LogFileAction.setChecked(false);  // until a file is open
    const QString file =
        ChooseLogFile ? ChooseLogFile()
                      : QFileDialog::getSaveFileName(&Window, LogFileAction.text(), QString(), QString(), nullptr,
                                                     QFileDialog::DontConfirmOverwrite);  // it is appended to
    if (!file.isEmpty())
        StartLogFile(file);
}

void LogMenu::StartLogFile(const QString& file)
{
    const std::string path = QFile::encodeName(file).toStdString();
    if (const uint32_t error = OpenLogFile(path); error != 0)
        ShowOpenFailure(path, error);
}

uint32_t LogMenu::OpenLogFile(const std::string& path)
{
    const uint32_t error = Core.StartLogFile(path);
    LogFileAction.setChecked(error == 0);
    return error;
}

void LogMenu::ShowOpenFailure(const std::string& path, uint32_t error)
{
    QMessageBox::warning(&Window, Window.windowTitle(), QString::fromLocal8Bit(LogFile::OpenFailureText(path, error)));
}
