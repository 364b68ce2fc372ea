#include "app/ProcessSetup.h"

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

void PrepareProcess()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is the closed one; without /dev/null there is nothing
        // better to do than go on.
        if (open("/dev/null", O_RDWR) < 0)
            break;
    }
    // Inherited by every thread started later; a child started by exec gets the default back
    // only for handlers, so ignored stays ignored there (none is started).
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        setrlimit(RLIMIT_NOFILE, &descriptors);
    }
}
