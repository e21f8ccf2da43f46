#pragma once
#include <memory>
#include <optional>
#include <string>

#include "observers/capture_log.h"
#include "bus/port_bus.h"

namespace quintrel {

// The capture log of one run (--log FILE): opened before the terminal is taken, so that a
// refusal is a plain one-line error; fed by the line taps of the devices at COM1 and COM2
// (their times on `lineClock`) and by every access of the program's port facade; told
// when a port's device goes away or comes back (looked at before each access is logged, so
// that what an access found at a loss follows the loss, and at each tick); closed, and its
// failure reported, once the terminal has been given back.
class CaptureSession {
public:
    // No path, no log. Throws std::runtime_error naming the file if it cannot be opened.
    CaptureSession(const std::string& path, Ports& ports, const Clock& lineClock);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Ends the log, writing out what is left. Returns the one-line reason if the log failed
    // at any time during the run, else the empty text. Safe to call more than once.
    std::string finish();
    // What the screen should say of the log now: why it stopped, or that it dropped lines;
    // empty while all is well (or no log).
    std::string notice() const { return log_ ? log_->notice() : std::string(); }
    // Whether there is a log, and whether it takes what happens now: paused, it notes
    // nothing until it runs again.
    bool exists() const { return log_ != nullptr; }
    bool running() const { return log_ && !paused_; }
    void setRunning(bool on);
    // Ends quiet bursts and writes out what is due, while the program waits.
    void tick();
    // How long until tick() has something to do; none while nothing waits (or no log).
    std::optional<Nanos> nextTickIn() const;

private:
    // Logs each port whose device has gone away or come back since the last look.
    void notePresenceChanges(int com);
    void tapDevices(bool on);

    std::string path_;
    Ports& ports_;
    WallClock clock_;
    std::unique_ptr<CaptureLog> log_;
    bool away_[2] = {false, false};
    bool paused_ = false;
};

}  // namespace quintrel
