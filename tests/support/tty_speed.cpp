#include "support/tty_speed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace quintrel {

bool ttyReadSpeed(int fd, unsigned& ospeed, bool& other) {
    termios2 t{};
    int rc;
    do rc = ioctl(fd, TCGETS2, &t);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    ospeed = t.c_ospeed;
    other = (t.c_cflag & CBAUD) == BOTHER;
    return true;
}

}  // namespace quintrel
