#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pacing/clock.h"
#include "bus/line_tap.h"
#include "bus/port_bus.h"

namespace quintrel {

// The time of day in nanoseconds since the epoch, for the stamps of the capture log.
class WallClock final : public Clock {
private:
    Nanos read() const override;
};

// A record of both ports: the bytes on each line as its device taps them (received with
// the time they arrived and their faults, sent when they go to the line), and the settings
// decoded from the program's port accesses: writes and reads of the LCR, the divisor latch
// and the MCR give the rate, format, DTR, RTS and LOOP; reads of the MSR give the modem
// lines; the owner tells when a port's device goes away and comes back. One text line per
// burst (bytes in one direction on one port with the same faults,
// no gap over kBurstGap, ended after a line feed) and one per change of a setting.
// Lines are appended to a file and written out at least every kFlushEvery, never blocking:
// what a slow reader (a FIFO, a pipe) does not take waits in a bounded backlog, and lines
// that do not fit are dropped and counted, which the log then says. A write error, a file
// deleted while in use or a reader gone stops the log for good, with the file ending at a
// line boundary; the owner shows it and reports it when the run is over.
class CaptureLog {
public:
    static constexpr Nanos kBurstGap = 10 * kMillisecond;
    static constexpr Nanos kFlushEvery = 100 * kMillisecond;
    // A burst that grows larger goes on in a line of its own, so that a steady stream still
    // reaches the file (within 256 gaps of 10 ms at most); a text line of a device fits in one.
    static constexpr std::size_t kBurstMaxBytes = 256;
    // A byte waiting in a one-byte receiver is logged once it is read or overwritten, or
    // after this long unread.
    static constexpr Nanos kHeldMaxWait = 2 * kSecond;
    // What may wait for a slow reader of the file.
    static constexpr std::size_t kBacklogLimit = 1024 * 1024;

    // Takes ownership of a descriptor open for appending. The clock gives the time of day.
    CaptureLog(int fd, const Clock& clock);
    ~CaptureLog();
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    // Opens (creating if need be) a file for appending, without blocking: a FIFO with no
    // reader is refused. Returns nullptr and sets error.
    static std::unique_ptr<CaptureLog> open(const std::string& path, const Clock& clock, std::string& error);

    void observe(const PortAccess& access);
    // The device of port `com` (0 for COM1) has gone away, or is back.
    void notePresence(int com, bool away);
    // What happened to a client of port `com`'s share ("client 2 connected ..."): a
    // "SHARE" line.
    void noteShare(int com, const std::string& text);
    // Where a divisor of 0 is logged: the rate the device at a base address runs at then
    // (0 for none), which the accesses alone do not show.
    void setZeroDivisorRate(std::function<unsigned(std::uint16_t base)> rate) { zeroDivisorRate_ = std::move(rate); }
    // The clock of the chip at a base address, from which a divisor gives the rate (the
    // PC's 1.8432 MHz when not set).
    void setUartClock(std::function<std::uint32_t(std::uint16_t base)> clock) { uartClock_ = std::move(clock); }
    // What the device of COM1 (0) or COM2 (1) tells of its line. Its times are on
    // `lineClock` (set by setLineClock), else on the log's clock.
    LineTap& lineTap(int com) { return taps_[com]; }
    void setLineClock(const Clock* lineClock);
    // Called when the log stops for good, right after it has.
    void setStopHook(std::function<void()> hook) { stopHook_ = std::move(hook); }
    // Ends bursts that have gone quiet or grown old and writes out what is due.
    void tick();
    // When tick() next has a burst to end or lines to write out, on the log's clock; none
    // while nothing waits.
    std::optional<Nanos> nextTickAt() const;
    // Ends every burst, writes the closing line and what the reader takes at once, closes
    // the file. Returns false if the log failed or dropped lines at any time.
    bool close();

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    // Lines dropped because the reader did not keep up.
    long droppedLines() const { return droppedTotal_; }
    // A few words for the screen on what went wrong, or the empty text.
    const std::string& notice() const { return notice_; }

private:
    struct Burst {
        Nanos first = 0;
        Nanos last = 0;
        std::uint8_t flags = 0;
        std::uint16_t sender = 0;  // of sent bytes: 0 the program, else a client of the share
        std::string bytes;
    };
    struct HeldByte {
        std::uint8_t byte;
        Nanos at;
        std::uint8_t flags;
    };
    // What the log knows of one UART: registers as last seen, and what was last logged.
    struct Track {
        int lcr = -1;
        int divisorLow = -1;
        int divisorHigh = -1;
        int loggedDivisor = -1;
        int loggedFormat = -1;
        int loggedMcr = -1;
        int loggedMsr = -1;
        std::array<Burst, 2> bursts;  // [0] received, [1] sent
        std::optional<HeldByte> held;
        // Who wrote the byte in the transmitter holding register: the next byte the line
        // takes is that one, since the program writes only into an empty register.
        std::uint16_t holdingSender = 0;
    };
    class Tap final : public LineTap {
    public:
        void bind(CaptureLog* log, int com) { log_ = log, com_ = com; }
        void received(std::uint8_t byte, Nanos at, std::uint8_t flags, bool heldForRead) override;
        void heldByteRead() override { log_->settleHeld(com_, 0); }
        void heldByteLost() override { log_->settleHeld(com_, line_flags::kOverrunLost); }
        void sent(std::uint8_t byte, Nanos at) override;

    private:
        CaptureLog* log_ = nullptr;
        int com_ = 0;
    };

    bool active() const { return !failed_ && !closed_; }
    void measureLineClock();
    Nanos changeTime();
    void observeRegister(int com, Track& t, int offset, const PortAccess& access);
    void addByte(int com, bool sent, std::uint8_t byte, Nanos at, std::uint8_t flags, std::uint16_t sender = 0);
    void settleHeld(int com, std::uint8_t extraFlags);
    void noteLineControl(int com, Track& t);
    void endBurst(int com, bool sent);
    void endBursts(int com);
    void endDueBursts(Nanos now);
    void afterChange(Nanos now);
    void addLine(Nanos when, int com, const std::string& text);
    void writeOut();
    // Stops the log for good and closes the file.
    void stop(const std::string& error, const std::string& notice);
    void closeFile();
    bool fileDeleted() const;

    int fd_;
    const Clock& clock_;
    const Clock* lineClock_ = nullptr;
    Nanos lineClockOffset_ = 0;        // the log's clock less the line clock, at the last tick
    std::optional<Nanos> changedAt_;   // the time of the access being observed, once read
    std::array<Track, 2> tracks_;  // COM1, COM2
    std::function<unsigned(std::uint16_t)> zeroDivisorRate_;
    std::function<void()> stopHook_;
    std::function<std::uint32_t(std::uint16_t)> uartClock_;
    std::array<Tap, 2> taps_;
    std::string pending_;        // lines not yet written, the first one maybe in part
    std::size_t partialLine_ = 0;  // bytes of a line begun in the file but not ended there
    long dropped_ = 0;             // lines dropped since the log last said so
    long droppedTotal_ = 0;
    Nanos lastFlush_ = 0;
    bool failed_ = false;
    bool closed_ = false;
    std::string error_;
    std::string notice_;
};

// Pieces of the line format, shared with the tests.
namespace capture {
// "2024-05-01 12:34:56.123456" in local time.
std::string formatTimestamp(Nanos sinceEpoch);
// Bytes as text in double quotes: printable ASCII as it is, \" \\ \r \n \t, others \xHH.
std::string escapeBytes(const std::string& bytes);
}  // namespace capture

}  // namespace quintrel
