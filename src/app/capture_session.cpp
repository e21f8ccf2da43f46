#include "app/capture_session.h"

#include <signal.h>

#include <stdexcept>

#include "platform/printable.h"

namespace quintrel {

namespace {
constexpr std::uint16_t kComBases[2] = {0x3F8, 0x2F8};
}  // namespace

CaptureSession::CaptureSession(const std::string& path, Ports& ports) : path_(path), ports_(ports) {
    if (path.empty()) return;
    // A file size limit must end in a write error that the log reports, not in a killed
    // program with the terminal left raw.
    signal(SIGXFSZ, SIG_IGN);
    std::string error;
    log_ = CaptureLog::open(path, clock_, error);
    if (!log_) throw std::runtime_error(error);
    ports_.setObserver([this](const PortAccess& access) {
        notePresenceChanges(access.port >= kComBases[1] && access.port < kComBases[1] + 8 ? 1 : 0);
        log_->observe(access);
    });
}

void CaptureSession::notePresenceChanges(int com) {
    const PortDevice* device = ports_.bus().deviceAt(kComBases[com]);
    const bool away = device && device->away();
    if (away == away_[com]) return;
    away_[com] = away;
    log_->notePresence(com, away);
}

CaptureSession::~CaptureSession() { finish(); }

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
    log_->close();
    return log_->failed() ? "capture log " + printable(path_) + " stopped: " + log_->error() : std::string();
}

}  // namespace quintrel
