// The program: the command line, then the window or the terminal front end.
#include "app/ProcessSetup.h"
#include "console/ConsoleApp.h"
#include "core/CommandLine.h"
#include "engine/TcpSocket.h"
#include "window/WindowApp.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool IsLocalAddress(const NetAddress& address)
{
    std::vector<NetAddress> local;
    return TcpSocket::GetLocalAddresses(local) == 0 && std::find(local.begin(), local.end(), address) != local.end();
}

}  // namespace

int main(int argc, char** argv)
{
    PrepareProcess();
    // Read before any application object, so that a bad option ends the program before it
    // connects to any display. Latin-1 keeps every byte: file names need not be UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLatin1(argv[i]);
    const CommandLine commandLine = ParseCommandLine(arguments, IsLocalAddress);
    if (commandLine.ExitStatus) {
        std::fputs(commandLine.Output.c_str(), stdout);
        std::fputs(commandLine.Error.c_str(), stderr);
        return *commandLine.ExitStatus;
    }
    if (commandLine.NoWindow)
        return RunWithoutWindow(argc, argv, commandLine.Request);
    return RunWindow(argc, argv, commandLine);
}
