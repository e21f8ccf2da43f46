#include "devices/tty_device.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "devices/device_error.h"
#include "devices/tty_termios.h"

namespace quintrel {

namespace {

// Unix98 pty slaves have majors 136-143.
bool isPtyDevice(const struct stat& st) {
    const unsigned major = ::major(st.st_rdev);
    return major >= 136 && major <= 143;
}

std::string groupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

std::string driverOf(const std::string& path) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(path, ec);
    if (ec) return {};
    const auto link = std::filesystem::path("/sys/class/tty") / real.filename() / "device" / "driver";
    const auto target = std::filesystem::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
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

int TtyDevice::openExclusive(const std::string& path, std::string& error) {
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
                    error += " (it belongs to group '" + groupName(st.st_gid) + "'; add yourself to it, then log in again)";
                break;
            case EBUSY: error = "device busy (another program has it open exclusively)"; break;
            case ENXIO:
            case ENODEV: error = "no such device (not connected?)"; break;
            default: error = std::strerror(err); break;
        }
        return -1;
    }
    if (!isatty(fd)) {
        error = "not a serial device (not a tty)";
        ::close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "device busy (in use by another program)";
        ::close(fd);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    if (!ttyMakeRaw(fd)) {
        error = std::string("cannot set raw mode: ") + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::unique_ptr<TtyDevice> TtyDevice::open(const std::string& path) {
    std::string error;
    const int fd = openExclusive(path, error);
    if (fd < 0) throw DeviceError(path + ": " + error);
    return std::unique_ptr<TtyDevice>(new TtyDevice(path, fd));
}

TtyDevice::TtyDevice(std::string path, int fd) : path_(std::move(path)), fd_(fd) {
    struct stat st {};
    if (fstat(fd_, &st) == 0) pty_ = isPtyDevice(st);
    driver_ = pty_ ? "pty" : driverOf(path_);
    driver8250_ = driver_ == "serial8250" || driver_ == "port";
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    installWakeSignal();
    startWatchers();
}

TtyDevice::~TtyDevice() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

std::string TtyDevice::describe() const {
    return path_ + (driver_.empty() ? "" : " (" + driver_ + ")");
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
    return ioctlResult(ioctl(fd_, on ? TIOCSBRK : TIOCCBRK));
}

Io TtyDevice::writeByte(std::uint8_t byte) {
    if (fd_ < 0) return Io::failed;
    const ssize_t n = ::write(fd_, &byte, 1);
    if (n == 1) return Io::ok;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Io::busy;
    return Io::failed;
}

Io TtyDevice::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    if (fd_ < 0) return Io::failed;
    const ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return Io::ok;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Io::ok;
    return Io::failed;  // end of file (hung up) or an I/O error
}

Io TtyDevice::getModem(ModemLevels& levels) {
    if (fd_ < 0) return Io::failed;
    int bits = 0;
    const Io r = ioctlResult(ioctl(fd_, TIOCMGET, &bits));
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
        const Io r = ioctlResult(ioctl(fd_, TIOCMBIS, &on));
        if (r != Io::ok) return r;
    }
    return off != 0 ? ioctlResult(ioctl(fd_, TIOCMBIC, &off)) : Io::ok;
}

Io TtyDevice::changeCounts(ChangeCounts& counts) {
    if (fd_ < 0) return Io::failed;
    serial_icounter_struct ic{};
    const Io r = ioctlResult(ioctl(fd_, TIOCGICOUNT, &ic));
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
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
        pending = true;
        return Io::ok;
    }
    unsigned lsr = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) pending = !(lsr & TIOCSER_TEMT);
    return Io::ok;
}

void TtyDevice::close() {
    stopWatchers();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TtyDevice::reopen() {
    if (fd_ >= 0) return true;
    std::string error;
    fd_ = openExclusive(path_, error);
    if (fd_ < 0) return false;
    hungUp_ = false;
    startWatchers();
    return true;
}

// ---- watchers ----

void TtyDevice::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void TtyDevice::startWatchers() {
    stopping_ = false;
    std::uint64_t drained;
    while (::read(stopFd_, &drained, sizeof drained) > 0) {
    }
    dataWatcher_ = std::thread([this] { watchData(); });
    if (!pty_ && hasModemWait_) {
        modemWatcherDone_ = false;
        modemWatcher_ = std::thread([this] { watchModemLines(); });
    }
}

void TtyDevice::stopWatchers() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
    if (dataWatcher_.joinable()) dataWatcher_.join();
    if (modemWatcher_.joinable()) {
        // The signal may come just before the watcher blocks: send it until it has ended.
        while (!modemWatcherDone_) {
            pthread_kill(modemWatcher_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        modemWatcher_.join();
    }
}

void TtyDevice::restartModemWait() {
    if (modemWatcher_.joinable() && !modemWatcherDone_) pthread_kill(modemWatcher_.native_handle(), SIGUSR1);
}

void TtyDevice::watchData() {
    // Edge-triggered: a backlog the program has not read yet does not wake it again.
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd_;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd_, &ev);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stopFd_;
    epoll_ctl(ep, EPOLL_CTL_ADD, stopFd_, &stop);
    while (!stopping_) {
        epoll_event got[2];
        const int n = epoll_wait(ep, got, 2, -1);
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
    ::close(ep);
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
