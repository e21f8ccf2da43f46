#include "app/capture_session.h"

#include <signal.h>

#include <stdexcept>

#include "platform/printable.h"

namespace quintrel {

namespace {
constexpr std::uint16_t kTappedBases[2] = {0x3F8, 0x2F8};
}  // namespace

CaptureSession::CaptureSession(const std::string& path, Ports& ports, const Clock& lineClock)
    : path_(path), ports_(ports) {
    if (path.empty()) return;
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
    log_->setLineClock(&lineClock);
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
    if (away == away_[com]) return;
    away_[com] = away;
    log_->notePresence(com, away);
}

void CaptureSession::tapDevices(bool on) {
    for (int com = 0; com < 2; ++com)
        if (PortDevice* device = ports_.bus().deviceAt(kTappedBases[com])) device->setLineTap(on ? &log_->lineTap(com) : nullptr);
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
    log_->close();
    if (log_->failed()) return "capture log " + printable(path_) + " stopped: " + log_->error();
    if (const long dropped = log_->droppedLines(); dropped > 0)
        return "capture log " + printable(path_) + ": " + std::to_string(dropped) + " lines dropped: the reader did not keep up";
    return {};
}

}  // namespace quintrel
