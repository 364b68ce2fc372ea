#include "console/EndSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

namespace {

sigset_t EndSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool EndSignals::Block()
{
    const sigset_t set = EndSignalSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

EndSignals::EndSignals(std::function<void(int)> received) : Received(std::move(received))
{
    const sigset_t set = EndSignalSet();
    Descriptor = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (Descriptor < 0) {
        // Without the descriptor the signals at least end the program the usual way.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    Notifier = std::make_unique<QSocketNotifier>(Descriptor, QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, Notifier.get(), [this] { Read(); });
}

EndSignals::~EndSignals()
{
    // The notifier goes before the descriptor it watches is closed.
    Notifier.reset();
    if (Descriptor >= 0)
        close(Descriptor);
}

void EndSignals::Read()
{
    // One at a time: a second signal stays pending, for the close steps the first began.
    signalfd_siginfo info;
    if (read(Descriptor, &info, sizeof info) == ssize_t(sizeof info))
        Received(int(info.ssi_signo));
}
