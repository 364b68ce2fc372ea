// The core's life: start-up lines, mode changes and the shutdown. The commands, the
// worker loop, the snapshot and Send have files of their own.
#include "core/NetworkCore.h"

#include "core/TextHelpers.h"

#include <cstdarg>
#include <cstring>
#include <utility>

NetworkCore::NetworkCore(CoreOptions options, CoreNotifications notifications)
    : Options(std::move(options)),
      Notifications(std::move(notifications)),
      File(Queue, [this](int error) { LogFileFailed(error); })
{
}

NetworkCore::~NetworkCore()
{
    BeginShutdown();
    // The worker ends before any member it uses; its notifications are served meanwhile.
    WorkerHandle.Join();
}

void NetworkCore::Print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Queue.VPrint(format, arguments);
    va_end(arguments);
}

void NetworkCore::LogFileFailed(int error)
{
    // The owner's thread never waits for the log, so this line cannot hold anyone up.
    Print("Log file %s: %s. Logging to the file ended.", File.Path().c_str(), std::strerror(error));
    if (Notifications.LogFileEnded)
        Notifications.LogFileEnded(error);
}

uint32_t NetworkCore::ReadLocalAddresses()
{
    const uint32_t rc = Options.LocalAddressSource ? Options.LocalAddressSource(LocalIPs) : Sockets.GetLocalIPs(LocalIPs);
    if (rc != 0)
        Print("Error retrieving Local IP: %s", FormatError(rc).c_str());
    return rc;
}

void NetworkCore::PrintStartupLine()
{
    std::string startup = "Compiled as MBCS,";
    startup += " RELEASE,";
    startup += " MultiThreaded,";
    startup += " Local IP = ";
    for (uint32_t i = 0; i < LocalIPs.Count(); ++i) {
        if (i > 0)
            startup += " + ";
        startup += FormatIp(LocalIPs.IpAt(i));
    }
    // Fixed words and addresses only: the same entry as with the text as the format.
    Print("%s", startup.c_str());
}

std::string NetworkCore::AnyAddressText() const
{
    if (LocalIPs.Count() >= 2)
        return "All local IP's";
    return LocalIPs.Count() == 1 ? FormatIp(LocalIPs.IpAt(0)) : std::string();
}

void NetworkCore::SetMode(DemoMode mode)
{
    CurrentMode = mode;
    Sockets.Close();
}

void NetworkCore::BeginShutdown()
{
    if (ShuttingDown.exchange(true))
        return;
    Queue.AllowWaiting(false);  // nobody consumes any more: a worker must not wait for it
    Sockets.Close();            // nothing open gives 10057, which does not matter here
}
