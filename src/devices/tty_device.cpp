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
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "devices/device_error.h"
#include "devices/tty_access.h"
#include "devices/tty_termios.h"
#include "platform/line_tap.h"
#include "platform/printable.h"

namespace quintrel {

namespace {

// Unix98 pty slaves have majors 136-143.
bool isPtyDevice(const struct stat& st) {
    const unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

std::string userName(uid_t uid) {
    if (const passwd* p = getpwuid(uid)) return p->pw_name;
    return std::to_string(uid);
}

std::string groupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string driverOf(const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return {};
    return uartDriver(std::filesystem::path("/sys/class/tty") / real.filename() / "device");
}

// Whether `fd` is the terminal the program runs on: /dev/tty, the controlling terminal
// under any name, or the device of its standard input, output or error.
bool isOwnTerminal(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0)) return true;  // /dev/tty
    // Answered only for the caller's own controlling terminal (or a pty master).
    pid_t sid = 0;
    if (ioctl(fd, TIOCGSID, &sid) == 0 && sid == getsid(0)) return true;
    for (int standard = 0; standard <= 2; ++standard) {
        struct stat other {};
        if (fstat(standard, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev) return true;
    }
    return false;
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

std::unique_ptr<TtyDevice> TtyDevice::open(const std::string& path) {
    std::string error;
    TtySavedModes saved;
    const int fd = openExclusive(path, saved, error);
    if (fd < 0) throw DeviceError(printable(path) + ": " + error);
    std::unique_ptr<TtyDevice> device(new TtyDevice(path, fd, saved));
    // On a failure the destructor gives the device its settings back.
    if (!device->setUp(error)) throw DeviceError(printable(path) + ": " + error);
    return device;
}

TtyDevice::TtyDevice(std::string path, int fd, const TtySavedModes& saved)
    : path_(std::move(path)), fd_(fd), saved_(saved) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) pty_ = isPtyDevice(st);
    driver_ = pty_ ? "pty" : driverOf(path_);
    driver8250_ = driver_ == "serial8250" || driver_ == "serial";
}

bool TtyDevice::setUp(std::string& error) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0) stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0 || stopFd_ < 0) {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    installWakeSignal();
    takeFaultCounts();
    return startWatchers(error);
}

TtyDevice::~TtyDevice() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

std::string TtyDevice::describe() const {
    return printable(path_) + (driver_.empty() ? "" : " (" + printable(driver_) + ")");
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
    // The 8250 driver turns modem-status interrupts off with new settings unless someone
    // waits for them: wait anew.
    restartModemWait();
    return r;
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

Io TtyDevice::readWithFaults(std::uint8_t* buffer, std::uint8_t* flags, std::size_t size, std::size_t& got) {
    got = 0;
    if (fd_ < 0) return Io::failed;
    const ssize_t n = ::read(fd_, buffer, size);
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

Io TtyDevice::outputPending(bool& pending) {
    pending = false;
    if (fd_ < 0) return Io::failed;
    if (pty_) return Io::ok;  // a pty hands bytes on at once; its queue count means nothing
    int queued = 0;
    if (retried(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        pending = true;
        return Io::ok;
    }
    unsigned lsr = 0;
    if (retried(fd_, TIOCSERGETLSR, &lsr) == 0) pending = !(lsr & TIOCSER_TEMT);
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

bool TtyDevice::reopen() {
    if (fd_ >= 0) return true;
    std::string error;
    fd_ = openExclusive(path_, saved_, error);
    if (fd_ < 0) return false;
    hungUp_ = false;
    marks_.reset();
    takeFaultCounts();
    if (startWatchers(error)) return true;
    closeDevice();
    return false;
}

// ---- watchers ----

void TtyDevice::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

bool TtyDevice::startWatchers(std::string& error) {
    stopping_ = false;
    std::uint64_t drained;
    while (::read(stopFd_, &drained, sizeof drained) > 0) {
    }
    // Edge-triggered: a backlog the program has not read yet does not wake it again.
    watchEpoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event data{};
    data.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    data.data.fd = fd_;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stopFd_;
    if (watchEpoll_ < 0 || epoll_ctl(watchEpoll_, EPOLL_CTL_ADD, fd_, &data) != 0 ||
        epoll_ctl(watchEpoll_, EPOLL_CTL_ADD, stopFd_, &stop) != 0) {
        error = std::string("cannot watch the device for data: ") + std::strerror(errno);
        stopWatchers();
        return false;
    }
    try {
        dataWatcher_ = std::thread([this] { watchData(); });
        if (!pty_ && hasModemWait_) {
            modemWatcherDone_ = false;
            modemWatcher_ = std::thread([this] { watchModemLines(); });
        }
    } catch (const std::system_error& e) {
        modemWatcherDone_ = true;
        error = std::string("cannot start a watcher thread: ") + e.what();
        stopWatchers();
        return false;
    }
    return true;
}

void TtyDevice::stopWatchers() {
    stopping_ = true;
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    if (dataWatcher_.joinable()) dataWatcher_.join();
    if (modemWatcher_.joinable()) {
        // The signal may come just before the watcher blocks: send it until it has ended.
        while (!modemWatcherDone_) {
            pthread_kill(modemWatcher_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        modemWatcher_.join();
    }
    if (watchEpoll_ >= 0) ::close(watchEpoll_);
    watchEpoll_ = -1;
}

void TtyDevice::restartModemWait() {
    if (modemWatcher_.joinable() && !modemWatcherDone_) pthread_kill(modemWatcher_.native_handle(), SIGUSR1);
}

void TtyDevice::watchData() {
    while (!stopping_) {
        epoll_event got[2];
        const int n = epoll_wait(watchEpoll_, got, 2, -1);
        if (n < 0 && errno != EINTR) break;
        bool hangup = false;
        for (int i = 0; i < n; ++i) {
            if (got[i].data.fd == fd_) {
                wake();
                hangup |= (got[i].events & (EPOLLHUP | EPOLLERR)) != 0;
            }
        }
        if (hangup) {
            hungUp_ = true;
            wake();
            break;
        }
    }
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
