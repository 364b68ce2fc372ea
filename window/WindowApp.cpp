#include "window/WindowApp.h"

#include "window/DemoDialog.h"
#include "window/DisplayCheck.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <string>
#include <utility>

int RunWindow(int& argc, char** argv, const CommandLine& commandLine)
{
    const std::string programPath = argc > 0 ? argv[0] : "";
    if (!DisplayAtHand(commandLine.Platform)) {
        std::fputs(NoDisplayLine(programPath, "DISPLAY is not set").c_str(), stderr);
        return NoDisplayStatus;
    }
    StartMessages starting(programPath);
    QApplication application(argc, argv);
    starting.Release();
    // The installed desktop entry and icon; the icon built in where the theme has none.
    QGuiApplication::setDesktopFileName(QStringLiteral(DESKTOP_FILE_NAME));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(ICON_NAME), QIcon(QStringLiteral(":/icons/" ICON_NAME ".png"))));
    // The style draws the controls in its own relief; there is nothing to switch on.
    const StartRequest& request = commandLine.Request;
    {
        DialogOptions options;
        options.LogFile = request.LogFile;
        options.Core.Families = request.Families;
        DemoDialog dialog(std::move(options));
        // Once the window shows: exec shows it before its loop runs this.
        QTimer::singleShot(0, &dialog, [&dialog, &request] { dialog.ApplyStartRequest(request); });
        dialog.exec();
    }  // the teardown runs here, before the application object goes
    return 0;
}
