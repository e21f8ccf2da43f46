#include "devices/tty_device.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "devices/device_error.h"
#include "devices/tty_access.h"
#include "devices/tty_termios.h"
#include "platform/file_paths.h"
#include "bus/line_tap.h"
#include "platform/printable.h"
#include "platform/terminal_nodes.h"

namespace quintrel {

namespace {

std::string userName(uid_t uid) {
    if (const passwd* p = getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string driverOf(const std::string& path, const std::string& sysfs) {
    const auto real = files::canonical(path);
    if (!real) return {};
    return uartDriver(files::join(sysfs, "class/tty/" + files::baseName(*real) + "/device"));
}

void noopSignal(int) {}

// The modem watcher is woken from TIOCMIWAIT by this signal.
void installWakeSignal() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_handler = noopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: the ioctl returns EINTR
        sigaction(SIGUSR1, &sa, nullptr);
        return true;
    }();
    (void)installed;
}

}  // namespace

int TtyDevice::openExclusive(const std::string& path, TtySavedModes& saved, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        switch (err) {
            case ENOENT: error = "no such device"; break;
            case EACCES:
            case EPERM:
                error = "permission denied";
                if (::stat(path.c_str(), &st) == 0)
                    error += " (" + printable(permissionAdvice(st.st_mode, userName(st.st_uid), groupName(st.st_gid))) + ")";
                break;
            case EBUSY: error = "device busy (another program has it open exclusively)"; break;
            case ENXIO:
            case ENODEV: error = "no such device (not connected?)"; break;
            default: error = std::strerror(err); break;
        }
        return -1;
    }
    const auto fail = [&](std::string why) {
        error = std::move(why);
        ::close(fd);
        return -1;
    };
    if (!isatty(fd)) return fail("not a serial device (not a tty)");
    // Made raw and exclusive, the program's own terminal would be lost to it.
    if (isOwnTerminal(fd)) return fail("the terminal this program runs on; name another device");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail("device busy (in use by another program)");
    if (!ttySaveModes(fd, saved)) return fail(std::string("cannot read its settings: ") + std::strerror(errno));
    ttyHoldForEndings(fd, saved);
    retried(fd, TIOCEXCL);
    if (!ttyMakeRawMarkingFaults(fd)) {
        const int err = errno;
        ttyReleaseFromEndings(fd);
        ttyRestoreModes(fd, saved);
        retried(fd, TIOCNXCL);
        return fail(std::string("cannot set raw mode: ") + std::strerror(err));
    }
    return fd;
}

std::unique_ptr<TtyDevice> TtyDevice::open(const std::string& path, const std::string& sysfs) {
    std::string error;
    TtySavedModes saved;
    const int fd = openExclusive(path, saved, error);
    if (fd < 0) throw DeviceError(printable(path) + ": " + error);
    std::unique_ptr<TtyDevice> device(new TtyDevice(path, sysfs, fd, saved));
    // On a failure the destructor gives the device its settings back.
    if (!device->setUp(error)) throw DeviceError(printable(path) + ": " + error);
    return device;
}

TtyDevice::TtyDevice(std::string path, std::string sysfs, int fd, const TtySavedModes& saved)
    : path_(std::move(path)), fd_(fd), sysfs_(std::move(sysfs)), saved_(saved) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
        identity_ = ttyIdentityOf(st.st_rdev, sysfs_);
        pty_ = isPtyNumber(st.st_rdev);
    }
    driver_ = pty_ ? "pty" : driverOf(path_, sysfs_);
    driver8250_ = driver_ == "serial8250" || driver_ == "serial";
}

bool TtyDevice::setUp(std::string& error) {
    if (pty_) return startWatchers(error);  // watched on its own descriptor, no modem lines
    wakeSet_ = epoll_create1(EPOLL_CLOEXEC);
    if (wakeSet_ >= 0) modemWake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event modem{};
    modem.events = EPOLLIN;
    modem.data.fd = modemWake_;
    if (wakeSet_ < 0 || modemWake_ < 0 || epoll_ctl(wakeSet_, EPOLL_CTL_ADD, modemWake_, &modem) != 0) {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    installWakeSignal();
    takeFaultCounts();
    return startWatchers(error);
}

TtyDevice::~TtyDevice() {
    close();
    if (wakeSet_ >= 0) ::close(wakeSet_);
    if (modemWake_ >= 0) ::close(modemWake_);
}

std::string TtyDevice::describe() const {
    std::string notes = printable(driver_);
    if (!rateNote_.empty()) notes += (notes.empty() ? "" : ", ") + rateNote_;
    return printable(path_) + (notes.empty() ? "" : " (" + notes + ")");
}

// Short enough for the info line with a /dev/ttyUSB0 name.
std::string TtyDevice::describeAway() const {
    const char* note = "away, looking for it";
    if (!canComeBack()) note = "away, its far end closed";
    else if (lastLook_ == Sameness::another) note = "away; another device is there";
    return printable(path_) + " (" + note + ")";
}

Io TtyDevice::ioctlResult(int rc) const {
    if (rc == 0) return Io::ok;
    switch (errno) {
        case ENOTTY:
        case EINVAL:
        case EOPNOTSUPP: return Io::unsupported;
        case EAGAIN:
        case EINTR: return Io::busy;
        default: return Io::failed;
    }
}

Io TtyDevice::getLine(SerialLine& line) {
    if (fd_ < 0) return Io::failed;
    return ttyReadLine(fd_, line) ? Io::ok : ioctlResult(-1);
}

Io TtyDevice::setLine(const SerialLine& line) {
    if (fd_ < 0) return Io::failed;
    const Io r = ttyWriteLine(fd_, line) ? Io::ok : ioctlResult(-1);
    noteRateTaken(line.baud, r);
    // The 8250 driver turns modem-status interrupts off with new settings unless someone
    // waits for them: wait anew.
    restartModemWait();
    return r;
}

// A driver takes the rate it can make nearest the one asked for, or refuses it: the rate
// read back says which, and the info line tells it while it differs.
void TtyDevice::noteRateTaken(unsigned asked, Io result) {
    rateNote_.clear();
    SerialLine taken;
    if (result == Io::unsupported) rateNote_ = "refused " + std::to_string(asked) + " baud";
    else if (result == Io::ok && ttyReadLine(fd_, taken) && taken.baud != asked)
        rateNote_ = "runs " + std::to_string(taken.baud) + " baud for " + std::to_string(asked);
}

// The kernel keeps the flow: it pauses output on CTS or XOFF and lowers RTS or sends XOFF
// when its buffer fills, so that nothing is lost while either side is paused.
Io TtyDevice::setFlow(uart::Flow flow) {
    flow_ = flow;
    if (fd_ < 0) return Io::failed;
    return ttySetFlow(fd_, flow) ? Io::ok : ioctlResult(-1);
}

Io TtyDevice::setBreak(bool on) {
    if (fd_ < 0) return Io::failed;
    if (pty_) return Io::unsupported;  // a pty has no line to hold in break
    return ioctlResult(retried(fd_, on ? TIOCSBRK : TIOCCBRK));
}

Io TtyDevice::writeByte(std::uint8_t byte) {
    if (fd_ < 0) return Io::failed;
    const ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) return Io::ok;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Io::busy;
    return Io::failed;
}

Io TtyDevice::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
    std::uint8_t faults[256];
    got = 0;
    return readWithFaults(buffer, faults, std::min(size, sizeof faults), got);
}

// False once a read found nothing more waiting; the next wake (or a reopen) sets it, so
// that an empty device is not read again and again.
Io TtyDevice::readWithFaults(std::uint8_t* buffer, std::uint8_t* flags, std::size_t size, std::size_t& got) {
    got = 0;
    if (fd_ < 0) return Io::failed;
    if (!dataMayWait_) return Io::ok;
    const ssize_t n = ::read(fd_, buffer, size);
    // Less than asked for: the kernel has no more, and a new arrival wakes the program.
    if (n >= 0 || errno == EAGAIN) dataMayWait_ = n > 0 && static_cast<std::size_t>(n) == size;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Io::ok;
    if (n <= 0) return Io::failed;  // end of file (hung up) or an I/O error
    got = marks_.decode(buffer, static_cast<std::size_t>(n), flags);
    narrowFaults(flags, got);
    return Io::ok;
}

bool TtyDevice::takeFaultCounts() {
    serial_icounter_struct ic{};
    if (fd_ < 0 || retried(fd_, TIOCGICOUNT, &ic) != 0) return false;
    faultCounts_ = {ic.frame, ic.parity};
    return true;
}

// The kernel's mark does not tell a framing error from a parity error; its counters do,
// when only one of them moved since the last look.
void TtyDevice::narrowFaults(std::uint8_t* flags, std::size_t count) {
    constexpr std::uint8_t kEither = line_flags::kFraming | line_flags::kParity;
    if (!marks_.lastHadMarks()) return;
    bool marked = false;
    for (std::size_t i = 0; i < count && !marked; ++i) marked = (flags[i] & kEither) == kEither;
    if (!marked) return;
    const FaultCounts before = faultCounts_;
    if (!takeFaultCounts()) return;
    const bool framing = faultCounts_.frame != before.frame, parity = faultCounts_.parity != before.parity;
    if (framing == parity) return;
    const std::uint8_t drop = framing ? line_flags::kParity : line_flags::kFraming;
    for (std::size_t i = 0; i < count; ++i)
        if ((flags[i] & kEither) == kEither) flags[i] &= static_cast<std::uint8_t>(~drop);
}

Io TtyDevice::getModem(ModemLevels& levels) {
    if (fd_ < 0) return Io::failed;
    int bits = 0;
    const Io r = ioctlResult(retried(fd_, TIOCMGET, &bits));
    if (r != Io::ok) return r;
    levels.dtr = bits & TIOCM_DTR;
    levels.rts = bits & TIOCM_RTS;
    levels.cts = bits & TIOCM_CTS;
    levels.dsr = bits & TIOCM_DSR;
    levels.ri = bits & TIOCM_RNG;
    levels.dcd = bits & TIOCM_CAR;
    return Io::ok;
}

Io TtyDevice::setModem(bool dtr, bool rts) {
    if (fd_ < 0) return Io::failed;
    const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (on != 0) {
        const Io r = ioctlResult(retried(fd_, TIOCMBIS, const_cast<int*>(&on)));
        if (r != Io::ok) return r;
    }
    return off != 0 ? ioctlResult(retried(fd_, TIOCMBIC, const_cast<int*>(&off))) : Io::ok;
}

Io TtyDevice::changeCounts(ChangeCounts& counts) {
    if (fd_ < 0) return Io::failed;
    serial_icounter_struct ic{};
    const Io r = ioctlResult(retried(fd_, TIOCGICOUNT, &ic));
    if (r != Io::ok) return r;
    counts = {static_cast<std::uint32_t>(ic.cts), static_cast<std::uint32_t>(ic.dsr),
              static_cast<std::uint32_t>(ic.rng), static_cast<std::uint32_t>(ic.dcd)};
    return Io::ok;
}

std::optional<std::uint64_t> TtyDevice::droppedInputCount() {
    serial_icounter_struct ic{};
    if (fd_ < 0 || pty_ || retried(fd_, TIOCGICOUNT, &ic) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(ic.overrun) + static_cast<std::uint64_t>(ic.buf_overrun);
}

Io TtyDevice::outputPending(bool& pending) {
    pending = false;
    if (fd_ < 0) return Io::failed;
    if (pty_) return Io::ok;  // a pty hands bytes on at once; its queue count means nothing
    int queued = 0;
    if (retried(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        pending = true;
        return Io::ok;
    }
    // The 8250 driver reads its chip's own shift register. Elsewhere the bit is what a device
    // last reported (an FTDI adapter, in the status bytes of its packets): one that never
    // reports it would hold the transmitter for ever, so the driver's queue decides alone.
    unsigned lsr = 0;
    if (driver8250_ && retried(fd_, TIOCSERGETLSR, &lsr) == 0) pending = !(lsr & TIOCSER_TEMT);
    return Io::ok;
}

void TtyDevice::close() {
    stopWatchers();
    closeDevice();
}

void TtyDevice::closeDevice() {
    if (fd_ < 0) return;
    // Whoever uses the device next finds it as it was before the program (a device that
    // has gone away refuses both, and that is all right).
    ttyReleaseFromEndings(fd_);
    ttyRestoreModes(fd_, saved_);
    retried(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

// What is at the path now, looked at without opening it: opening a tty raises DTR and RTS,
// and a terminal of another program must not be touched at all.
Sameness TtyDevice::lookAtPath() const {
    if (!canComeBack()) return Sameness::never;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return Sameness::absent;
    return compareTo(identity_, ttyIdentityOf(st.st_rdev, sysfs_));
}

// Looked at again once it is open, in case the device changed between the look and the open.
bool TtyDevice::isTheDeviceFirstOpened(int fd) const {
    struct stat st {};
    return fstat(fd, &st) == 0 && compareTo(identity_, ttyIdentityOf(st.st_rdev, sysfs_)) == Sameness::same;
}

bool TtyDevice::reopen() {
    if (fd_ >= 0) return true;
    lastLook_ = lookAtPath();
    if (lastLook_ != Sameness::same) return false;
    std::string error;
    TtySavedModes found;  // what the device came back with: the exit still gives it the first settings
    const int fd = openExclusive(path_, found, error);
    if (fd < 0) return false;
    if (!isTheDeviceFirstOpened(fd)) {
        ttyRestoreModes(fd, found);
        retried(fd, TIOCNXCL);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    hungUp_ = false;
    marks_.reset();
    takeFaultCounts();
    if (flow_ != uart::Flow::none) ttySetFlow(fd_, flow_);
    if (!startWatchers(error)) {
        closeDevice();
        return false;
    }
    wake();  // the program looks at the device that is back at its next pass
    return true;
}

// ---- watchers ----

void TtyDevice::wakeSeen(bool hangUp) {
    if (pty_) {  // the wake was the device's own
        dataMayWait_ = true;
        if (hangUp) hungUp_ = true;
        return;
    }
    epoll_event got[2];
    const int n = epoll_wait(wakeSet_, got, 2, 0);
    for (int i = 0; i < n; ++i) {
        if (got[i].data.fd == modemWake_) {
            std::uint64_t drained;
            [[maybe_unused]] auto r = ::read(modemWake_, &drained, sizeof drained);
            continue;
        }
        dataMayWait_ = true;
        if (got[i].events & (EPOLLHUP | EPOLLERR)) hungUp_ = true;
    }
}

void TtyDevice::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(modemWake_, &one, sizeof one);
}

bool TtyDevice::startWatchers(std::string& error) {
    stopping_ = false;
    dataMayWait_ = true;
    if (pty_) return true;
    // Edge-triggered: a backlog the program has not read yet does not wake it again.
    epoll_event data{};
    data.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    data.data.fd = fd_;
    if (epoll_ctl(wakeSet_, EPOLL_CTL_ADD, fd_, &data) != 0) {
        error = std::string("cannot watch the device for data: ") + std::strerror(errno);
        return false;
    }
    if (!hasModemWait_) return true;
    try {
        modemWatcherDone_ = false;
        modemWatcher_ = std::thread([this] { watchModemLines(); });
    } catch (const std::system_error& e) {
        modemWatcherDone_ = true;
        error = std::string("cannot start a watcher thread: ") + e.what();
        return false;
    }
    return true;
}

void TtyDevice::stopWatchers() {
    stopping_ = true;
    if (modemWatcher_.joinable()) {
        // The signal may come just before the watcher blocks: send it until it has ended.
        while (!modemWatcherDone_) {
            pthread_kill(modemWatcher_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        modemWatcher_.join();
    }
    // Closing the device takes it out of the wake set.
}

void TtyDevice::restartModemWait() {
    if (modemWatcher_.joinable() && !modemWatcherDone_) pthread_kill(modemWatcher_.native_handle(), SIGUSR1);
}

void TtyDevice::watchModemLines() {
    while (!stopping_) {
        const int rc = ioctl(fd_, TIOCMIWAIT, TIOCM_CTS | TIOCM_DSR | TIOCM_RNG | TIOCM_CAR);
        if (rc == 0) {
            wake();
        } else if (errno != EINTR) {
            if (errno == ENOTTY || errno == EINVAL) hasModemWait_ = false;
            wake();  // a hang-up: let the program see it
            break;
        }
    }
    modemWatcherDone_ = true;
}

}  // namespace quintrel
