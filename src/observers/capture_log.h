#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/port_bus.h"

namespace quintrel {

// The time of day in nanoseconds since the epoch, for the stamps of the capture log.
class WallClock final : public Clock {
public:
    Nanos now() const override;
};

// A record of what passes over the port bus, decoded from the accesses alone: bytes
// written to a data port are sent, bytes read from it (divisor latch closed) are received;
// writes and reads of the LCR, the divisor latch and the MCR give the rate, format, DTR,
// RTS and LOOP; reads of the MSR give the modem lines. One text line per burst (bytes in
// one direction on one port with no gap over kBurstGap) and one per change of a setting.
// Lines are appended to a file and written out at least every kFlushEvery. A write error
// stops the log for good; the owner reports it when the run is over.
class CaptureLog {
public:
    static constexpr Nanos kBurstGap = 10 * kMillisecond;
    static constexpr Nanos kFlushEvery = 100 * kMillisecond;
    // A burst that runs on longer goes on in a line of its own, so that a steady stream
    // still reaches the file at the flush interval.
    static constexpr Nanos kBurstMaxAge = 100 * kMillisecond;
    static constexpr std::size_t kBurstMaxBytes = 64;

    // Takes ownership of a descriptor open for appending. The clock gives the time of day.
    CaptureLog(int fd, const Clock& clock);
    ~CaptureLog();
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    // Opens (creating if need be) a file for appending; returns nullptr and sets error.
    static std::unique_ptr<CaptureLog> open(const std::string& path, const Clock& clock, std::string& error);

    void observe(const PortAccess& access);
    // Where a divisor of 0 is logged: the rate the device at a base address runs at then
    // (0 for none), which the accesses alone do not show.
    void setZeroDivisorRate(std::function<unsigned(std::uint16_t base)> rate) { zeroDivisorRate_ = std::move(rate); }
    // Ends bursts that have gone quiet or grown old and writes out what is due.
    void tick();
    // When tick() next has a burst to end or lines to write out, on the log's clock; none
    // while nothing waits.
    std::optional<Nanos> nextTickAt() const;
    // Ends every burst, writes the closing line and everything left, closes the file.
    // Returns false if the log failed at any time.
    bool close();

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    struct Burst {
        Nanos first = 0;
        Nanos last = 0;
        std::string bytes;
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
    };

    void observeRegister(int com, Track& t, int offset, const PortAccess& access, Nanos now);
    void addByte(int com, bool sent, std::uint8_t byte, Nanos now);
    void noteLineControl(int com, Track& t, Nanos now);
    void endBurst(int com, bool sent);
    void endBursts(int com);
    void endDueBursts(Nanos now);
    void addLine(Nanos when, int com, const std::string& text);
    bool writeOut();

    int fd_;
    const Clock& clock_;
    std::array<Track, 2> tracks_;  // COM1, COM2
    std::function<unsigned(std::uint16_t)> zeroDivisorRate_;
    std::string pending_;
    Nanos lastFlush_ = 0;
    bool failed_ = false;
    bool closed_ = false;
    std::string error_;
};

// Pieces of the line format, shared with the tests.
namespace capture {
// "2024-05-01 12:34:56.123456" in local time.
std::string formatTimestamp(Nanos sinceEpoch);
// Bytes as text in double quotes: printable ASCII as it is, \" \\ \r \n \t, others \xHH.
std::string escapeBytes(const std::string& bytes);
}  // namespace capture

}  // namespace quintrel
