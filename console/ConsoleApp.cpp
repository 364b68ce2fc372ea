#include "console/ConsoleApp.h"

#include "console/ConsoleFrontEnd.h"

#include <QCoreApplication>

#include "core/RecordingReader.h"

#include <cstdio>
#include <optional>

int RunWithoutWindow(int& argc, char** argv, const StartRequest& request)
{
    // Before the first thread, so that every thread leaves the signals to the loop.
    if (!EndSignals::Block()) {
        std::fputs("SIGINT and SIGTERM cannot be blocked\n", stderr);
        return ConsoleFrontEnd::Failure;
    }
    // The whole recording is read and checked before anything starts.
    std::optional<RecordedSession> replay;
    if (request.Replay) {
        replay.emplace();
        if (const std::optional<RecordingProblem> problem = ReadRecording(*request.Replay, *replay)) {
            const std::string where = *request.Replay + ":" + (problem->Line ? std::to_string(problem->Line) + ":" : "");
            std::fputs(ProgramMessageLine(argc > 0 ? argv[0] : "", where + " " + problem->What).c_str(), stderr);
            return 2;
        }
        if (replay->Server && request.Connect) {
            std::fputs(ProgramMessageLine(argc > 0 ? argv[0] : "",
                                          *request.Replay + ": a server's recording listens; --connect is for a client's")
                           .c_str(),
                       stderr);
            return 2;
        }
    }
    QCoreApplication application(argc, argv);
    int status;
    {
        ConsoleOptions options;
        options.Core.Families = request.Families;
        options.Core.Format = request.Format;
        ConsoleFrontEnd console(std::move(options));
        console.Start(request, std::move(replay));
        status = application.exec();
    }  // the close steps run here, before the application object goes
    return status;
}
