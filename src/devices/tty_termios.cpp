#include "devices/tty_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/device_restore.h"

namespace quintrel {

int retried(int fd, unsigned long request, void* argument) {
    int rc;
    do rc = ioctl(fd, request, argument);
    while (rc != 0 && errno == EINTR);
    return rc;
}

namespace {
static_assert(sizeof(termios2) <= sizeof(TtySavedModes::bytes));

bool get(int fd, termios2& t) { return retried(fd, TCGETS2, &t) == 0; }
bool set(int fd, const termios2& t) { return retried(fd, TCSETS2, const_cast<termios2*>(&t)) == 0; }

// What a handler puts back. A slot's settings are written while its fd is -1 and read only
// after its fd was seen set, so a handler never reads half a setting.
struct HeldDevice {
    std::atomic<int> fd{-1};
    termios2 found{};
};
HeldDevice g_held[4];

// Takes no lock and allocates nothing, since it may run inside a signal handler. A failed restore
// is passed over so that the remaining slots still get their turn.
void restoreHeldDevices() noexcept {
    for (HeldDevice& device : g_held) {
        const int fd = device.fd.load();
        if (fd < 0) continue;
        set(fd, device.found);
        retried(fd, TIOCNXCL);
    }
}
}  // namespace

void ttyHoldForEndings(int fd, const TtySavedModes& saved) {
    if (!saved.valid) return;
    emergency::addDeviceRestore(restoreHeldDevices);
    for (HeldDevice& device : g_held) {
        int empty = -1;
        if (device.fd.load() != -1) continue;
        // The settings go in before the exchange publishes fd; if another thread took the slot
        // meanwhile, the exchange fails and the next slot is tried.
        std::memcpy(&device.found, saved.bytes, sizeof device.found);
        if (device.fd.compare_exchange_strong(empty, fd)) return;
    }
}

// Belongs before the descriptor is closed: its number could be reused, and a handler would then
// change an unrelated file. `held` is set anew for each slot because a failed exchange overwrites
// it.
void ttyReleaseFromEndings(int fd) {
    for (HeldDevice& device : g_held) {
        int held = fd;
        device.fd.compare_exchange_strong(held, -1);
    }
}

bool ttySaveModes(int fd, TtySavedModes& saved) {
    termios2 t{};
    saved.valid = get(fd, t);
    if (saved.valid) std::memcpy(saved.bytes, &t, sizeof t);
    return saved.valid;
}

bool ttyRestoreModes(int fd, const TtySavedModes& saved) {
    if (!saved.valid) return false;
    termios2 t{};
    std::memcpy(&t, saved.bytes, sizeof t);
    return set(fd, t);
}

bool ttyReadLine(int fd, SerialLine& line) {
    termios2 t{};
    if (!get(fd, t)) return false;
    // c_ospeed holds the rate as a plain number, so no table of B constants is needed.
    line.baud = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
        case CS5: line.dataBits = 5; break;
        case CS6: line.dataBits = 6; break;
        case CS7: line.dataBits = 7; break;
        default: line.dataBits = 8; break;
    }
    line.parity = (t.c_cflag & PARENB) != 0;
    line.oddParity = (t.c_cflag & PARODD) != 0;
    line.stickParity = (t.c_cflag & CMSPAR) != 0;
    line.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    return true;
}

namespace {
bool makeRaw(int fd, bool markFaults) {
    termios2 t{};
    if (!get(fd, t)) return false;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK | IGNPAR);
    if (markFaults) t.c_iflag |= PARMRK | INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~CRTSCTS;  // the program drives RTS itself, unless a flow control is set after
    t.c_cflag |= CREAD | CLOCAL;
    // VMIN 1: an empty non-blocking read gives EAGAIN, so that 0 means the device hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return set(fd, t);
}
}  // namespace

bool ttyMakeRaw(int fd) { return makeRaw(fd, false); }
bool ttyMakeRawMarkingFaults(int fd) { return makeRaw(fd, true); }

bool ttySetFlow(int fd, uart::Flow flow) {
    termios2 t{};
    if (!get(fd, t)) return false;
    t.c_cflag &= ~CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flow == uart::Flow::rtsCts) t.c_cflag |= CRTSCTS;
    if (flow == uart::Flow::xonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = uart::kXon;
        t.c_cc[VSTOP] = uart::kXoff;
    }
    return set(fd, t);
}

bool ttyWriteLine(int fd, const SerialLine& line) {
    termios2 t{};
    if (!get(fd, t)) return false;
    // The input rate has its own bits, CBAUD shifted by IBSHIFT; old bits left in either field
    // would mix with BOTHER below.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // 8 data bits give index 3, CS8; the mask keeps the index within the four entries.
    t.c_cflag |= kSizes[(line.dataBits - 5) & 3];
    if (line.parity) t.c_cflag |= PARENB;
    if (line.parity && line.oddParity) t.c_cflag |= PARODD;
    if (line.parity && line.stickParity) t.c_cflag |= CMSPAR;
    if (line.twoStopBits) t.c_cflag |= CSTOPB;
    // BOTHER in both fields makes the kernel take the numbers in c_ospeed and c_ispeed.
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = t.c_ispeed = line.baud;
    return set(fd, t);
}

}  // namespace quintrel
