#include "observers/capture_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/printable.h"
#include "platform/uart_registers.h"

namespace quintrel {

namespace {

constexpr std::uint16_t kComBases[2] = {0x3F8, 0x2F8};
constexpr std::uint8_t kMcrLogged = uart::kMcrDtr | uart::kMcrRts | uart::kMcrLoop;
constexpr std::uint8_t kMsrLevels = uart::kMsrCts | uart::kMsrDsr | uart::kMsrRi | uart::kMsrDcd;

int comOf(std::uint16_t address) {
    for (int com = 0; com < 2; ++com)
        if (address >= kComBases[com] && address < kComBases[com] + 8) return com;
    return -1;
}

const char* level(int value, std::uint8_t bit) { return (value & bit) ? "HI" : "LOW"; }

std::string hex2(std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

// `zeroDivisorRate` is the device's own rate while the latch holds 0, or 0 for none.
std::string rateText(int divisor, unsigned zeroDivisorRate) {
    if (divisor == 0 && zeroDivisorRate == 0) return "RATE none (divisor 0)";
    const unsigned rate = divisor == 0 ? zeroDivisorRate : uart::rateOfDivisor(divisor);
    return "RATE " + std::to_string(rate) + " (divisor " + std::to_string(divisor) + ")";
}

// "8N1", "7E2", "5O1.5", "8M1" (stick parity: mark or space), with " BREAK" while set.
std::string formatText(int lcr) {
    const int bits = (lcr & uart::kLcrWordLengthMask) + 5;
    char parity = 'N';
    if (lcr & uart::kLcrParityEnable) {
        const bool even = lcr & uart::kLcrEvenParity;
        parity = (lcr & uart::kLcrStickParity) ? (even ? 'S' : 'M') : (even ? 'E' : 'O');
    }
    const char* stop = !(lcr & uart::kLcrStopBits) ? "1" : (bits == 5 ? "1.5" : "2");
    std::string text = "FORMAT " + std::to_string(bits) + parity + stop;
    if (lcr & uart::kLcrBreak) text += " BREAK";
    return text;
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

Nanos WallClock::now() const {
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
                else out += "\\x" + hex2(c);
        }
    }
    return out + "\"";
}

}  // namespace capture

CaptureLog::CaptureLog(int fd, const Clock& clock) : fd_(fd), clock_(clock) {
    lastFlush_ = clock_.now();
    addLine(lastFlush_, -1, "LOG OPEN");
    writeOut();
}

CaptureLog::~CaptureLog() { close(); }

std::unique_ptr<CaptureLog> CaptureLog::open(const std::string& path, const Clock& clock, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = "capture log " + printable(path) + ": " + std::strerror(errno);
        return nullptr;
    }
    auto log = std::make_unique<CaptureLog>(fd, clock);
    if (log->failed()) {
        error = "capture log " + printable(path) + ": " + log->error();
        return nullptr;
    }
    return log;
}

void CaptureLog::observe(const PortAccess& access) {
    if (failed_ || closed_) return;
    const Nanos now = clock_.now();
    const int com = comOf(access.port);
    if (com >= 0) observeRegister(com, tracks_[com], access.port - kComBases[com], access, now);
    endDueBursts(now);
    if (now - lastFlush_ >= kFlushEvery) writeOut();
}

void CaptureLog::tick() {
    if (failed_ || closed_) return;
    const Nanos now = clock_.now();
    endDueBursts(now);
    if (now - lastFlush_ >= kFlushEvery) writeOut();
}

std::optional<Nanos> CaptureLog::nextTickAt() const {
    if (failed_ || closed_) return std::nullopt;
    std::optional<Nanos> next;
    for (const Track& t : tracks_)
        for (const Burst& b : t.bursts)
            if (!b.bytes.empty()) next = earlierOf(next, std::min(b.last + kBurstGap + 1, b.first + kBurstMaxAge));
    if (!pending_.empty()) next = earlierOf(next, lastFlush_ + kFlushEvery);
    return next;
}

bool CaptureLog::close() {
    if (closed_) return !failed_;
    if (!failed_) {
        for (int com = 0; com < 2; ++com) endBursts(com);
        addLine(clock_.now(), -1, "LOG CLOSE");
        writeOut();
    }
    closed_ = true;
    ::close(fd_);
    return !failed_;
}

void CaptureLog::observeRegister(int com, Track& t, int offset, const PortAccess& a, Nanos now) {
    const bool latchOpen = t.lcr >= 0 && (t.lcr & uart::kLcrDlab);
    switch (offset) {
        case uart::kData:
            if (latchOpen) t.divisorLow = a.value;
            else addByte(com, a.write, a.value, now);
            break;
        case uart::kDivisorHigh:
            if (latchOpen) t.divisorHigh = a.value;
            break;
        case uart::kLineControl:
            t.lcr = a.value;
            // The rate and format count once the latch is closed: a baud change passes
            // through a transient LCR of 0x80.
            if (!(t.lcr & uart::kLcrDlab)) noteLineControl(com, t, now);
            break;
        case uart::kModemControl:
            if ((a.value & kMcrLogged) != t.loggedMcr) {
                t.loggedMcr = a.value & kMcrLogged;
                endBursts(com);
                addLine(now, com, mcrText(t.loggedMcr));
            }
            break;
        case uart::kModemStatus:
            if (!a.write && (a.value & kMsrLevels) != t.loggedMsr) {
                t.loggedMsr = a.value & kMsrLevels;
                endBursts(com);
                addLine(now, com, msrText(t.loggedMsr));
            }
            break;
        default:
            break;
    }
}

void CaptureLog::noteLineControl(int com, Track& t, Nanos now) {
    if (t.divisorLow >= 0 && t.divisorHigh >= 0) {
        const int divisor = t.divisorHigh * 256 + t.divisorLow;
        if (divisor != t.loggedDivisor) {
            t.loggedDivisor = divisor;
            endBursts(com);
            addLine(now, com, rateText(divisor, divisor == 0 && zeroDivisorRate_ ? zeroDivisorRate_(kComBases[com]) : 0));
        }
    }
    if (t.lcr != t.loggedFormat) {
        t.loggedFormat = t.lcr;
        endBursts(com);
        addLine(now, com, formatText(t.lcr));
    }
}

void CaptureLog::addByte(int com, bool sent, std::uint8_t byte, Nanos now) {
    Burst& b = tracks_[com].bursts[sent];
    if (!b.bytes.empty() && now - b.last > kBurstGap) endBurst(com, sent);
    if (b.bytes.empty()) b.first = now;
    b.last = now;
    b.bytes += static_cast<char>(byte);
    if (b.bytes.size() >= kBurstMaxBytes) endBurst(com, sent);
}

void CaptureLog::endBurst(int com, bool sent) {
    Burst& b = tracks_[com].bursts[sent];
    if (b.bytes.empty()) return;
    std::string text = sent ? "TX" : "RX";
    for (const unsigned char c : b.bytes) text += " " + hex2(c);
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
    for (int com = 0; com < 2; ++com)
        for (bool sent : {false, true}) {
            const Burst& b = tracks_[com].bursts[sent];
            if (!b.bytes.empty() && (now - b.last > kBurstGap || now - b.first >= kBurstMaxAge)) endBurst(com, sent);
        }
}

void CaptureLog::addLine(Nanos when, int com, const std::string& text) {
    pending_ += capture::formatTimestamp(when);
    pending_ += com < 0 ? " ---- " : (com == 0 ? " COM1 " : " COM2 ");
    pending_ += text;
    pending_ += '\n';
}

bool CaptureLog::writeOut() {
    lastFlush_ = clock_.now();
    std::size_t done = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            error_ = n < 0 ? std::strerror(errno) : "nothing written";
            pending_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return true;
}

}  // namespace quintrel
