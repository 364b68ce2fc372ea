// The program: the command line, then one modal dialog that lives from start to end.
#include "core/CommandLine.h"
#include "engine/TcpSocket.h"
#include "window/DemoDialog.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <cstdio>

namespace {

bool IsLocalAddress(uint32_t address)
{
    TcpSocket probe;
    SocketIpList local(40, 40);
    if (probe.GetLocalIPs(local) != 0)
        return false;
    for (uint32_t i = 0; i < local.Count(); ++i)
        if (local.IpAt(i) == address)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // Read before the application object, so that a bad option ends the program before it
    // connects to any display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = ParseCommandLine(arguments, IsLocalAddress);
    if (commandLine.ExitStatus) {
        std::fputs(commandLine.Output.c_str(), stdout);
        std::fputs(commandLine.Error.c_str(), stderr);
        return *commandLine.ExitStatus;
    }

    QApplication application(argc, argv);
    // The installed desktop entry and icon; the icon built in where the theme has none.
    QGuiApplication::setDesktopFileName(QStringLiteral(DESKTOP_FILE_NAME));
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral(ICON_NAME), QIcon(QStringLiteral(":/icons/" ICON_NAME ".png"))));
    // The style draws the controls in its own relief; there is nothing to switch on.
    {
        DemoDialog dialog;
        // Once the window shows: exec shows it before its loop runs this.
        QTimer::singleShot(0, &dialog, [&dialog, &commandLine] { dialog.ApplyStartRequest(commandLine.Request); });
        dialog.exec();
    }  // the teardown runs here, before the application object goes
    return 0;
}
