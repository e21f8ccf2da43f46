#include "platform/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quintrel {

void openNullOnClosedStandardFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

}  // namespace quintrel
