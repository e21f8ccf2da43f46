#pragma once
#include <cstdint>
#include <deque>
#include <optional>

#include "pacing/clock.h"
#include "bus/uart_registers.h"

namespace quintrel {

// One direction of a serial line as its level over time: mark (1) when idle, frames as
// their bit waveform at the sender's rate and format, and a break holding it at space (0).
// The sender tells up to when the line is settled; a receiver decodes only that far.
class SimWire {
public:
    static constexpr Nanos kNever = INT64_MAX;

    // Start bit, data bits LSB first, parity and stop bits from `start` on. Bit i of `flips`
    // inverts bit i of the frame (0 the start bit, then the data, parity and first stop
    // bit), as noise on the line would.
    void sendFrame(std::uint8_t byte, const uart::FrameFormat& format, Nanos start, std::uint32_t flips = 0);
    // The transmitter stops at `at` (a reset): what it was sending is not sent from then
    // on, and the line is at mark.
    void stopSendingAt(Nanos at);
    // LCR bit 6: the transmitter's output held at space while it is set.
    void setBreak(bool on, Nanos at);
    // Nothing more will change the line before this time.
    void settleUntil(Nanos t);
    Nanos settledUntil() const { return settled_; }

    bool level(Nanos t) const;
    // The levels at `count` times in increasing order, in one walk over the changes.
    void levelsAt(const Nanos* times, int count, bool* levels) const;
    // The first time at or after `from` at which the line goes to `to`, or kNever if not
    // before the settled time.
    Nanos nextEdge(bool to, Nanos from) const;
    // History before `t` is no longer asked for: the receiver listening to the wire has
    // decoded it. A wire nobody listens to keeps only recent history, and any wire at most
    // kMaxChanges changes, so that a receiver that is never read cannot fill the memory.
    void forgetBefore(Nanos t);
    void markListened() { listened_ = true; }
    bool listened() const { return listened_; }
    // The level changes kept: past the receiver's place, what waits on the line for it.
    std::size_t changeCount() const { return data_.size(); }
    static constexpr std::size_t kMaxChanges = 1 << 16;

private:
    struct Change {
        Nanos at;
        bool level;
    };
    static bool levelOf(const std::deque<Change>& changes, Nanos t, bool initial);

    std::deque<Change> data_;    // the transmitter's output
    std::deque<Change> breaks_;  // true while a break is held
    Nanos settled_ = 0;
    bool listened_ = false;
};

// The sampling receiver of a UART: finds the falling edge of a start bit, samples each
// bit in its middle at its own rate and format, and reports the byte with its error bits.
class SimReceiver {
public:
    struct Frame {
        std::uint8_t byte;
        std::uint8_t errors;  // LSR parity, framing and break bits
        Nanos at;             // the middle of the stop bit
    };

    // The next frame on `wire` at `format`, if it can be decoded from what is settled.
    std::optional<Frame> next(const SimWire& wire, const uart::FrameFormat& format);
    // When the frame the receiver has begun to sample can be decoded: the settled time if
    // one can be already, none if no start bit has come yet.
    std::optional<Nanos> pendingFrameEnd(const SimWire& wire, const uart::FrameFormat& format) const;
    // The receiver starts listening afresh at `t` (a new line, a reset).
    void restartAt(Nanos t);
    Nanos searchFrom() const { return searchFrom_; }

private:
    Nanos searchFrom_ = 0;
    bool waitForMark_ = false;  // after a break, a new start bit needs the line to rise first
};

// The parity bit the format sends for `byte`'s data bits.
bool parityBitFor(std::uint8_t byte, const uart::FrameFormat& format);

}  // namespace quintrel
