// The core's life: start-up lines, mode changes and the shutdown. The commands, the
// worker loop, the snapshot and Send have files of their own.
#include "core/NetworkCore.h"

#include "core/AddressTexts.h"
#include "core/SendRepeat.h"
#include "core/TextHelpers.h"

#include <algorithm>

#include <cstdarg>
#include <utility>

NetworkCore::NetworkCore(CoreOptions options, CoreNotifications notifications)
    : Options(std::move(options)),
      Notifications(std::move(notifications)),
      File(Queue, [this](const LogFile::Ending& ending) { LogFileEnded(ending); }),
      Repeater(std::make_unique<SendRepeat>(*this, [this] {
          if (Notifications.RepeatEnded)
              Notifications.RepeatEnded();
      }))
{
    Queue.SetFormat(Options.Format);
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

void NetworkCore::LogFileEnded(const LogFile::Ending& ending)
{
    // The owner's thread never waits for the log, so this line cannot hold anyone up.
    Print("%s", LogFile::EndingText(ending).c_str());
    // A file stopped before has no check mark to take away, and the one logged to now is
    // another.
    if (ending.Current && Notifications.LogFileEnded)
        Notifications.LogFileEnded(ending.Error);
}

std::vector<std::string> NetworkCore::FinishLogFile(std::chrono::steady_clock::time_point deadline, int wakeDescriptor)
{
    std::vector<std::string> texts;
    for (const LogFile::Ending& ending : File.Finish(deadline, wakeDescriptor))
        texts.push_back(LogFile::EndingText(ending));
    return texts;
}

uint32_t NetworkCore::ReadLocalAddresses()
{
    uint32_t rc = Options.LocalAddressSource ? Options.LocalAddressSource(LocalIPs) : TcpSocket::GetLocalAddresses(LocalIPs);
    const AddressFamilies families = Options.Families;
    std::erase_if(LocalIPs, [families](const NetAddress& address) {
        return (families == AddressFamilies::V4Only && !address.IsV4()) ||
               (families == AddressFamilies::V6Only && !address.IsV6());
    });
    if (rc == 0 && LocalIPs.empty())
        rc = WSAENETDOWN;  // as a host name that resolves to nothing
    if (rc != 0 && rc != LoggedLocalAddressError)
        Print("Error retrieving Local IP: %s", FormatError(rc).c_str());
    LoggedLocalAddressError = rc;
    return rc;
}

void NetworkCore::PrintStartupLine()
{
    std::string startup = "Compiled as MBCS,";
    startup += " RELEASE,";
    startup += " MultiThreaded,";
    startup += " Local IP = ";
    for (size_t i = 0; i < LocalIPs.size(); ++i) {
        if (i > 0)
            startup += " + ";
        startup += FormatAddress(LocalIPs[i]);
    }
    // Fixed words and addresses only: the same entry as with the text as the format.
    Print("%s", startup.c_str());
}

std::string NetworkCore::AnyAddressText() const
{
    if (LocalIPs.size() >= 2)
        return "All local IP's";
    return LocalIPs.size() == 1 ? FormatAddress(LocalIPs[0]) : std::string();
}

void NetworkCore::StopRepeat(const char* reason)
{
    if (std::this_thread::get_id() == Owner)
        Repeater->Stop(reason);
}

void NetworkCore::SetMode(DemoMode mode)
{
    SetFraming(PresetFraming(mode));
}

void NetworkCore::SetFraming(const Framing& framing)
{
    StopRepeat("mode change");
    {
        const std::lock_guard<std::mutex> lock(CodecLock);
        Codec = std::make_shared<const FrameCodec>(framing);
        CodecGeneration.fetch_add(1);
    }
    CurrentMode = PresetOf(framing);
    Sockets.Close();
}

Framing NetworkCore::CurrentFraming() const
{
    return CurrentCodec()->Description();
}

std::shared_ptr<const FrameCodec> NetworkCore::CurrentCodec() const
{
    const std::lock_guard<std::mutex> lock(CodecLock);
    return Codec;
}

void NetworkCore::BeginShutdown()
{
    StopRepeat("end of the program");
    if (ShuttingDown.exchange(true))
        return;
    Queue.AllowWaiting(false);  // nobody consumes any more: a worker must not wait for it
    Sockets.Close();            // nothing open gives 10057, which does not matter here
}
