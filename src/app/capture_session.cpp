#include "app/capture_session.h"

#include <signal.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/emergency_restore.h"
#include "platform/printable.h"

namespace quintrel {

namespace {
constexpr std::uint16_t kTappedBases[2] = {0x3F8, 0x2F8};

// A log on a port's own device would send its lines down the line: refused as a second
// port on one device is, "COM2 uses it (as /dev/ttyUSB0)". Known by the device number,
// so that another name of the device (a by-id link) is found too.
void refusePortDevice(const std::string& path, const std::array<std::string, 2>& portPaths) {
    struct stat log {};
    if (::stat(path.c_str(), &log) != 0 || !S_ISCHR(log.st_mode)) return;
    for (int com = 0; com < 2; ++com) {
        struct stat port {};
        if (portPaths[com].empty() || ::stat(portPaths[com].c_str(), &port) != 0 || !S_ISCHR(port.st_mode)) continue;
        if (port.st_rdev == log.st_rdev)
            throw std::runtime_error("capture log " + printable(path) + ": COM" + std::to_string(com + 1) + " uses it (as " +
                                     printable(portPaths[com]) + ")");
    }
}
}  // namespace

CaptureSession::CaptureSession(const std::string& path, Ports& ports, const Clock& lineClock,
                               const std::array<std::string, 2>& portPaths)
    : path_(path), ports_(ports) {
    if (path.empty()) return;
    refusePortDevice(path, portPaths);
    // A file size limit must end in a write error that the log reports, not in a killed
    // program with the terminal left raw.
    signal(SIGXFSZ, SIG_IGN);
    // Likewise a reader of a pipe or FIFO that goes away: a write error, not the end.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    log_ = CaptureLog::open(path, clock_, error);
    if (!log_) throw std::runtime_error(error);
    log_->setZeroDivisorRate([&bus = ports_.bus()](std::uint16_t base) {
        const PortDevice* device = bus.deviceAt(base);
        return device ? device->rateAtZeroDivisor() : 0u;
    });
    log_->setUartClock([&bus = ports_.bus()](std::uint16_t base) {
        const PortDevice* device = bus.deviceAt(base);
        return device ? device->uartClock() : uart::kPcClock;
    });
    log_->setLineClock(&lineClock);
    log_->setStopHook([this] { publishReport(); });
    tapDevices(true);
    ports_.setObserver([this](const PortAccess& access) {
        if (paused_) return;
        notePresenceChanges(access.port >= kTappedBases[1] && access.port < kTappedBases[1] + 8 ? 1 : 0);
        log_->observe(access);
    });
}

CaptureSession::~CaptureSession() { finish(); }

void CaptureSession::notePresenceChanges(int com) {
    const PortDevice* device = ports_.bus().deviceAt(kTappedBases[com]);
    const bool away = device && device->away();
    // away_ starts false, so a device already away is logged at the first look, and after that
    // only changes are.
    if (away == away_[com]) return;
    away_[com] = away;
    log_->notePresence(com, away);
}

void CaptureSession::tapDevices(bool on) {
    for (int com = 0; com < 2; ++com) {
        if (on) ports_.bus().addLineTap(kTappedBases[com], &log_->lineTap(com));
        else ports_.bus().removeLineTap(kTappedBases[com], &log_->lineTap(com));
    }
}

void CaptureSession::setRunning(bool on) {
    if (!log_ || on == !paused_) return;
    paused_ = !on;
    tapDevices(on);
}

void CaptureSession::tick() {
    if (!log_) return;
    for (int com = 0; com < 2; ++com) notePresenceChanges(com);
    log_->tick();
    // Dropped lines are counted on: the count is brought up to date a pass at a time.
    if (log_->droppedLines() > 0) publishReport();
}

void CaptureSession::publishReport() {
    std::string report = this->report();
    if (report == published_) return;
    published_ = report;
    emergency::setEndingNote(report.empty() ? report : "quintrel: " + report);
}

std::optional<Nanos> CaptureSession::nextTickIn() const {
    if (!log_) return std::nullopt;
    const auto due = log_->nextTickAt();
    if (!due) return std::nullopt;
    return *due - clock_.now();
}

std::string CaptureSession::finish() {
    if (!log_) return {};
    ports_.setObserver(nullptr);
    tapDevices(false);
    // From here on the caller reports it.
    log_->setStopHook(nullptr);
    published_.clear();
    emergency::setEndingNote({});
    log_->close();
    return report();
}

std::string CaptureSession::report() const {
    if (!log_) return {};
    if (log_->failed()) return "capture log " + printable(path_) + " stopped: " + log_->error();
    if (const long dropped = log_->droppedLines(); dropped > 0)
        return "capture log " + printable(path_) + ": " + std::to_string(dropped) + " lines dropped: the reader did not keep up";
    return {};
}

}  // namespace quintrel
