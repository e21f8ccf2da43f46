#pragma once
#include <array>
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
    // No path, no log. Throws std::runtime_error naming the file if it cannot be opened,
    // or if it is a terminal or the device of a port (`portPaths`: the paths COM1 and
    // COM2 are bound to, empty for a port on no path).
    CaptureSession(const std::string& path, Ports& ports, const Clock& lineClock,
                   const std::array<std::string, 2>& portPaths = {});
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Ends the log, writing out what is left. Returns the one-line reason if the log failed
    // at any time during the run, else the empty text. Safe to call more than once.
    std::string finish();
    // What the screen should say of the log now: why it stopped, or that it dropped lines;
    // empty while all is well (or no log).
    std::string notice() const { return log_ ? log_->notice() : std::string(); }
    // What happened to a client of port `com`'s share, for the log (nothing without one).
    void noteShare(int com, const std::string& text) {
        if (log_) log_->noteShare(com, text);
    }
    // Whether there is a log, and whether it takes what happens now: paused, it notes
    // nothing until it runs again.
    bool exists() const { return log_ != nullptr; }
    bool running() const { return log_ && !paused_; }
    void setRunning(bool on);
    // Ends quiet bursts and writes out what is due, while the program waits.
    void tick();
    // What the end reports of the log so far: why it stopped, or the lines it dropped;
    // empty while all is well.
    std::string report() const;
    // How long until tick() has something to do; none while nothing waits (or no log).
    std::optional<Nanos> nextTickIn() const;

private:
    // Logs each port whose device has gone away or come back since the last look.
    void notePresenceChanges(int com);
    void tapDevices(bool on);
    // Keeps the report where an ending inside a signal handler finds it.
    void publishReport();

    std::string path_;
    Ports& ports_;
    WallClock clock_;
    std::unique_ptr<CaptureLog> log_;
    bool away_[2] = {false, false};
    std::string published_;
    bool paused_ = false;
};

}  // namespace quintrel
