#include "observers/capture_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bus/port_bus.h"
#include "platform/printable.h"
#include "platform/terminal_nodes.h"
#include "bus/register_text.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {

constexpr std::uint8_t kMcrLogged = uart::kMcrDtr | uart::kMcrRts | uart::kMcrLoop;
constexpr std::uint8_t kMsrLevels = uart::kMsrCts | uart::kMsrDsr | uart::kMsrRi | uart::kMsrDcd;

int comOf(std::uint16_t address) {
    for (int com = 0; com < 2; ++com)
        if (address >= kComBases[com] && address < kComBases[com] + kUartRegisterCount) return com;
    return -1;
}

const char* level(int value, std::uint8_t bit) { return (value & bit) ? "HI" : "LOW"; }

// `zeroDivisorRate` is the device's own rate while the latch holds 0, or 0 for none; a
// clock other than the PC's is named, since the divisor alone does not give the rate.
std::string rateText(int divisor, unsigned zeroDivisorRate, std::uint32_t clock) {
    const std::string clockNote = clock == uart::kPcClock ? "" : ", clock " + uart::clockText(clock);
    if (divisor == 0 && zeroDivisorRate == 0) return "RATE none (divisor 0" + clockNote + ")";
    const unsigned rate = divisor == 0 ? zeroDivisorRate : uart::rateOfDivisor(divisor, clock);
    return "RATE " + std::to_string(rate) + " (divisor " + std::to_string(divisor) + clockNote + ")";
}

// "8N1", "7E2", "5O1.5", "8M1" (stick parity: mark or space), with " BREAK" while set.
std::string formatText(int lcr) {
    std::string text = "FORMAT " + uart::lineFormatText(static_cast<std::uint8_t>(lcr));
    if (lcr & uart::kLcrBreak) text += " BREAK";
    return text;
}

// " BREAK FRAMING PARITY LOST" for the faults present, each word after a space.
std::string flagWords(std::uint8_t flags) {
    std::string words;
    if (flags & line_flags::kBreak) words += " BREAK";
    if (flags & line_flags::kFraming) words += " FRAMING";
    if (flags & line_flags::kParity) words += " PARITY";
    if (flags & line_flags::kOverrunLost) words += " LOST";
    return words;
}

// A terminal named as the log, by the words a port's device argument is refused with.
constexpr const char* kOwnTerminalRefusal = "the terminal this program runs on; name a file";
constexpr const char* kTerminalRefusal = "a terminal or serial device (a tty); name a file";

// The few words the screen has room for on why the log stopped.
std::string shortReason(int error) {
    switch (error) {
        case ENOSPC: return "Log stopped: disk full";
        case EDQUOT: return "Log stopped: quota full";
        case EFBIG: return "Log stopped: file too large";
        case EPIPE: return "Log stopped: reader gone";
        default: return "Log stopped: write error";
    }
}

std::string mcrText(int mcr) {
    return std::string("MCR DTR=") + level(mcr, uart::kMcrDtr) + " RTS=" + level(mcr, uart::kMcrRts) +
           " LOOP=" + ((mcr & uart::kMcrLoop) ? "ON" : "OFF");
}

std::string msrText(int msr) {
    return std::string("MSR CTS=") + level(msr, uart::kMsrCts) + " DSR=" + level(msr, uart::kMsrDsr) +
           " RI=" + level(msr, uart::kMsrRi) + " CD=" + level(msr, uart::kMsrDcd);
}

}  // namespace

Nanos WallClock::read() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

namespace capture {

std::string formatTimestamp(Nanos sinceEpoch) {
    const time_t seconds = static_cast<time_t>(sinceEpoch / kSecond);
    const long micros = static_cast<long>((sinceEpoch % kSecond) / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%06ld", micros);
    return text;
}

std::string escapeBytes(const std::string& bytes) {
    std::string out = "\"";
    for (const unsigned char c : bytes) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
                else out += "\\x" + formatHex2(c);
        }
    }
    return out + "\"";
}

}  // namespace capture

CaptureLog::CaptureLog(int fd, const Clock& clock) : fd_(fd), clock_(clock) {
    for (int com = 0; com < 2; ++com) taps_[com].bind(this, com);
    lastFlush_ = clock_.now();
    addLine(lastFlush_, -1, "LOG OPEN");
    writeOut();
}

CaptureLog::~CaptureLog() { close(); }

std::unique_ptr<CaptureLog> CaptureLog::open(const std::string& path, const Clock& clock, std::string& error) {
    const auto refuse = [&](const std::string& why) {
        error = "capture log " + printable(path) + ": " + why;
        return nullptr;
    };
    // A terminal is refused before it is opened (an open raises a serial port's DTR and
    // RTS): log text sent to a device, or drawn over the screen, is neither a log nor safe.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && isTerminalDevice(st.st_rdev))
        return refuse(isOwnTerminalDevice(st.st_rdev) ? kOwnTerminalRefusal : kTerminalRefusal);
    // Non-blocking, so that neither the open (a FIFO with no reader) nor a write (a reader
    // that stops) can hold the program up.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int cause = errno;
        return refuse(cause == ENXIO ? std::string("a FIFO with no reader (start the reader first)") : std::strerror(cause));
    }
    // The path may have changed since it was looked at; the open file decides.
    if (isatty(fd)) {
        const bool own = isOwnTerminal(fd);
        ::close(fd);
        return refuse(own ? kOwnTerminalRefusal : kTerminalRefusal);
    }
    auto log = std::make_unique<CaptureLog>(fd, clock);
    if (log->failed()) {
        error = "capture log " + printable(path) + ": " + log->error();
        return nullptr;
    }
    return log;
}

void CaptureLog::setLineClock(const Clock* lineClock) {
    lineClock_ = lineClock;
    measureLineClock();
}

// The two clocks are compared once a tick, not for every byte: a byte is stamped within a
// pass of the comparison, and the time of day does not run off in a millisecond.
void CaptureLog::measureLineClock() { lineClockOffset_ = lineClock_ ? clock_.now() - lineClock_->now() : 0; }

void CaptureLog::Tap::received(std::uint8_t byte, Nanos at, std::uint8_t flags, bool heldForRead) {
    if (!log_->active()) return;
    Track& t = log_->tracks_[com_];
    // A byte still held is settled before a newer one: the device moved on without saying.
    if (t.held) log_->settleHeld(com_, 0);
    const Nanos when = at + log_->lineClockOffset_;
    if (heldForRead) t.held = HeldByte{byte, when, flags};
    else log_->addByte(com_, false, byte, when, flags);
    log_->afterChange(when);
}

void CaptureLog::Tap::sent(std::uint8_t byte, Nanos at) {
    if (!log_->active()) return;
    const Nanos when = at + log_->lineClockOffset_;
    log_->addByte(com_, true, byte, when, 0, log_->tracks_[com_].holdingSender);
    log_->afterChange(when);
}

void CaptureLog::settleHeld(int com, std::uint8_t extraFlags) {
    auto& held = tracks_[com].held;
    if (!held || !active()) return;
    const HeldByte h = *held;
    held.reset();
    addByte(com, false, h.byte, h.at, static_cast<std::uint8_t>(h.flags | extraFlags));
}

void CaptureLog::observe(const PortAccess& access) {
    if (!active()) return;
    const int com = comOf(access.port);
    if (com < 0) return;
    // Most accesses change nothing that is logged: the clock is read only for one that does.
    changedAt_.reset();
    observeRegister(com, tracks_[com], access.port - kComBases[com], access);
    if (changedAt_) afterChange(*changedAt_);
}

Nanos CaptureLog::changeTime() {
    if (!changedAt_) changedAt_ = clock_.now();
    return *changedAt_;
}

void CaptureLog::afterChange(Nanos now) {
    endDueBursts(now);
    if (now - lastFlush_ >= kFlushEvery) writeOut();
}

void CaptureLog::notePresence(int com, bool away) {
    if (!active()) return;
    const Nanos now = clock_.now();
    endBursts(com);
    addLine(now, com, away ? "AWAY" : "BACK");
}

void CaptureLog::noteShare(int com, const std::string& text) {
    if (!active()) return;
    endBursts(com);
    addLine(clock_.now(), com, "SHARE " + text);
}

void CaptureLog::tick() {
    if (!active()) return;
    measureLineClock();
    afterChange(clock_.now());
}

std::optional<Nanos> CaptureLog::nextTickAt() const {
    if (!active()) return std::nullopt;
    std::optional<Nanos> next;
    for (const Track& t : tracks_) {
        if (t.held) next = earlierOf(next, t.held->at + kHeldMaxWait + 1);
        for (bool sent : {false, true}) {
            const Burst& b = t.bursts[sent];
            if (b.bytes.empty() || (!sent && t.held)) continue;
            next = earlierOf(next, b.last + kBurstGap + 1);
        }
    }
    if (!pending_.empty()) next = earlierOf(next, lastFlush_ + kFlushEvery);
    return next;
}

bool CaptureLog::close() {
    if (closed_) return !failed_ && droppedTotal_ == 0;
    if (!failed_) {
        for (int com = 0; com < 2; ++com) {
            settleHeld(com, 0);
            endBursts(com);
        }
        addLine(clock_.now(), -1, "LOG CLOSE");
        writeOut();
        // What a slow reader has not taken by now is given up: the end must not wait on it.
        if (!failed_ && !pending_.empty()) {
            droppedTotal_ += std::count(pending_.begin(), pending_.end(), '\n');
            pending_.clear();
        }
    }
    closed_ = true;
    closeFile();
    return !failed_ && droppedTotal_ == 0;
}

void CaptureLog::observeRegister(int com, Track& t, int offset, const PortAccess& a) {
    const bool latchOpen = t.lcr >= 0 && (t.lcr & uart::kLcrDlab);
    switch (offset) {
        case uart::kData:
            // Data bytes come from the device's tap; here only the divisor latch and the
            // sender of a byte to be sent count.
            if (latchOpen) t.divisorLow = a.value;
            else if (a.write) t.holdingSender = a.sender;
            break;
        case uart::kDivisorHigh:
            if (latchOpen) t.divisorHigh = a.value;
            break;
        case uart::kLineControl:
            t.lcr = a.value;
            // The rate and format count once the latch is closed: a baud change passes
            // through a transient LCR of 0x80.
            if (!(t.lcr & uart::kLcrDlab)) noteLineControl(com, t);
            break;
        case uart::kModemControl:
            if ((a.value & kMcrLogged) != t.loggedMcr) {
                t.loggedMcr = a.value & kMcrLogged;
                endBursts(com);
                addLine(changeTime(), com, mcrText(t.loggedMcr));
            }
            break;
        case uart::kModemStatus:
            if (!a.write && (a.value & kMsrLevels) != t.loggedMsr) {
                t.loggedMsr = a.value & kMsrLevels;
                endBursts(com);
                addLine(changeTime(), com, msrText(t.loggedMsr));
            }
            break;
        default:
            break;
    }
}

void CaptureLog::noteLineControl(int com, Track& t) {
    if (t.divisorLow >= 0 && t.divisorHigh >= 0) {
        const int divisor = t.divisorHigh * 256 + t.divisorLow;
        if (divisor != t.loggedDivisor) {
            t.loggedDivisor = divisor;
            endBursts(com);
            const unsigned zeroRate = divisor == 0 && zeroDivisorRate_ ? zeroDivisorRate_(kComBases[com]) : 0;
            addLine(changeTime(), com, rateText(divisor, zeroRate, uartClock_ ? uartClock_(kComBases[com]) : uart::kPcClock));
        }
    }
    if (t.lcr != t.loggedFormat) {
        t.loggedFormat = t.lcr;
        endBursts(com);
        addLine(changeTime(), com, formatText(t.lcr));
    }
}

void CaptureLog::addByte(int com, bool sent, std::uint8_t byte, Nanos at, std::uint8_t flags, std::uint16_t sender) {
    Burst& b = tracks_[com].bursts[sent];
    if (!b.bytes.empty() && (at - b.last > kBurstGap || flags != b.flags || sender != b.sender)) endBurst(com, sent);
    if (b.bytes.empty()) {
        b.first = at;
        b.flags = flags;
        b.sender = sender;
    }
    b.last = at;
    b.bytes += static_cast<char>(byte);
    if (byte == '\n' || b.bytes.size() >= kBurstMaxBytes) endBurst(com, sent);
}

void CaptureLog::endBurst(int com, bool sent) {
    Burst& b = tracks_[com].bursts[sent];
    if (b.bytes.empty()) return;
    std::string text = sent ? "TX" : "RX";
    if (b.sender != 0) text += " client " + std::to_string(b.sender);
    text += flagWords(b.flags);
    text.reserve(text.size() + 4 * b.bytes.size() + 4);
    for (const unsigned char c : b.bytes) {
        text += ' ';
        text += formatHex2(c);
    }
    addLine(b.first, com, text + "  " + capture::escapeBytes(b.bytes));
    b.bytes.clear();
}

void CaptureLog::endBursts(int com) {
    // The earlier burst first, so that the file reads in time order as far as it can.
    auto& bursts = tracks_[com].bursts;
    const bool sentFirst = !bursts[1].bytes.empty() && (bursts[0].bytes.empty() || bursts[1].first < bursts[0].first);
    endBurst(com, sentFirst);
    endBurst(com, !sentFirst);
}

void CaptureLog::endDueBursts(Nanos now) {
    for (int com = 0; com < 2; ++com) {
        Track& t = tracks_[com];
        if (t.held && now - t.held->at > kHeldMaxWait) settleHeld(com, 0);  // written as it stands: unread
        for (bool sent : {false, true}) {
            const Burst& b = t.bursts[sent];
            if (b.bytes.empty() || (!sent && t.held)) continue;  // the held byte may belong to it
            if (now - b.last > kBurstGap) endBurst(com, sent);
        }
    }
}

void CaptureLog::addLine(Nanos when, int com, const std::string& text) {
    std::string line = capture::formatTimestamp(when);
    line += com < 0 ? " ---- " : (com == 0 ? " COM1 " : " COM2 ");
    line += text;
    line += '\n';
    // A full backlog drops whole lines, never the rest of one begun in the file.
    if (pending_.size() + line.size() > kBacklogLimit) {
        ++dropped_;
        ++droppedTotal_;
        if (notice_.empty()) notice_ = "Log: lines lost, slow reader";
        return;
    }
    pending_ += line;
}

void CaptureLog::stop(const std::string& error, const std::string& notice) {
    failed_ = true;
    error_ = error;
    notice_ = notice;
    pending_.clear();
    // A line cut off by the error is taken back, so that the file ends at a line boundary.
    struct stat st {};
    if (partialLine_ > 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= partialLine_ &&
        ::ftruncate(fd_, st.st_size - static_cast<off_t>(partialLine_)) == 0)
        partialLine_ = 0;
    // Nothing more is written: a deleted file's space is freed now, not at the end.
    closeFile();
    if (stopHook_) stopHook_();
}

void CaptureLog::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool CaptureLog::fileDeleted() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0;
}

void CaptureLog::writeOut() {
    lastFlush_ = clock_.now();
    if (fileDeleted()) return stop("the file was deleted", "Log stopped: file deleted");
    if (dropped_ > 0 && pending_.size() < kBacklogLimit / 2) {
        const long dropped = dropped_;
        dropped_ = 0;
        addLine(lastFlush_, -1, "LOG DROPPED " + std::to_string(dropped) + " lines: the reader did not keep up");
    }
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // the reader is behind: later
        if (n <= 0) {
            const int cause = n < 0 ? errno : 0;
            return stop(cause ? std::strerror(cause) : "nothing written", shortReason(cause));
        }
        const std::size_t lastEnd = pending_.rfind('\n', done + static_cast<std::size_t>(n) - 1);
        if (lastEnd != std::string::npos && lastEnd >= done) partialLine_ = done + static_cast<std::size_t>(n) - lastEnd - 1;
        else partialLine_ += static_cast<std::size_t>(n);
        done += static_cast<std::size_t>(n);
    }
    pending_.erase(0, done);
}

}  // namespace quintrel
