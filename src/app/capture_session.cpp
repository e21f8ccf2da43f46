#include "app/capture_session.h"

#include <signal.h>

#include <stdexcept>

#include "platform/printable.h"

namespace quintrel {

CaptureSession::CaptureSession(const std::string& path, Ports& ports) : path_(path), ports_(ports) {
    if (path.empty()) return;
    // A file size limit must end in a write error that the log reports, not in a killed
    // program with the terminal left raw.
    signal(SIGXFSZ, SIG_IGN);
    std::string error;
    log_ = CaptureLog::open(path, clock_, error);
    if (!log_) throw std::runtime_error(error);
    log_->setZeroDivisorRate([&bus = ports_.bus()](std::uint16_t base) {
        const PortDevice* device = bus.deviceAt(base);
        return device ? device->rateAtZeroDivisor() : 0u;
    });
    ports_.setObserver([log = log_.get()](const PortAccess& access) { log->observe(access); });
}

CaptureSession::~CaptureSession() { finish(); }

void CaptureSession::tick() {
    if (log_) log_->tick();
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
    log_->close();
    return log_->failed() ? "capture log " + printable(path_) + " stopped: " + log_->error() : std::string();
}

}  // namespace quintrel
