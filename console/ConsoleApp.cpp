#include "console/ConsoleApp.h"

#include "console/ConsoleFrontEnd.h"

#include <QCoreApplication>

#include <cstdio>

int RunWithoutWindow(int& argc, char** argv, const StartRequest& request)
{
    // Before the first thread, so that every thread leaves the signals to the loop.
    if (!EndSignals::Block()) {
        std::fputs("SIGINT and SIGTERM cannot be blocked\n", stderr);
        return ConsoleFrontEnd::Failure;
    }
    QCoreApplication application(argc, argv);
    int status;
    {
        ConsoleOptions options;
        options.Core.Families = request.Families;
        options.Core.Format = request.Format;
        ConsoleFrontEnd console(std::move(options));
        console.Start(request);
        status = application.exec();
    }  // the close steps run here, before the application object goes
    return status;
}
