#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "pacing/clock.h"
#include "bus/uart_registers.h"

namespace quintrel {

// What the receiver found wrong with one received byte: a set of bits, one per fault.
namespace line_flags {
constexpr std::uint8_t kFraming = 0x01;     // no stop bit where one belongs
constexpr std::uint8_t kParity = 0x02;      // the parity bit does not match
constexpr std::uint8_t kBreak = 0x04;       // the line was held at space for a whole frame or more
constexpr std::uint8_t kOverrunLost = 0x08; // overwritten in the receiver before anyone read it
}  // namespace line_flags

// Watches a port's line at the device: every byte as it comes off the line and as it goes
// to the line, whether or not the program reads the receiver. A device calls it; what
// listens (a log, say) lives above the devices and is handed in as this interface. Times
// are on the clock the device runs on.
class LineTap {
public:
    virtual ~LineTap() = default;
    // A byte arrived at `at` with the faults in `flags`. With `heldForRead` it waits in a
    // one-byte receiver that the next byte overwrites: heldByteRead() or heldByteLost()
    // follows once its fate is known.
    virtual void received(std::uint8_t byte, Nanos at, std::uint8_t flags, bool heldForRead) = 0;
    virtual void heldByteRead() = 0;
    virtual void heldByteLost() = 0;
    // A byte went to the line at `at`.
    virtual void sent(std::uint8_t byte, Nanos at) = 0;
};

// Several watchers of one line (the log, a shared port), told in the order they were added.
// A device is handed effective(): nobody, the one watcher itself, or this, so that a line
// nobody watches costs nothing and a lone watcher no extra call.
class LineTaps final : public LineTap {
public:
    void add(LineTap* tap) { taps_.push_back(tap); }
    void remove(LineTap* tap) { std::erase(taps_, tap); }
    LineTap* effective() {
        if (taps_.empty()) return nullptr;
        return taps_.size() == 1 ? taps_.front() : this;
    }
    void received(std::uint8_t byte, Nanos at, std::uint8_t flags, bool heldForRead) override {
        for (LineTap* tap : taps_) tap->received(byte, at, flags, heldForRead);
    }
    void heldByteRead() override {
        for (LineTap* tap : taps_) tap->heldByteRead();
    }
    void heldByteLost() override {
        for (LineTap* tap : taps_) tap->heldByteLost();
    }
    void sent(std::uint8_t byte, Nanos at) override {
        for (LineTap* tap : taps_) tap->sent(byte, at);
    }

private:
    std::vector<LineTap*> taps_;
};

// Bytes from outside the program that wait for a port's transmitter (the clients of a
// shared port): the program sends them one at a time as the transmitter holding register
// empties, at the line's pace, and names each byte's sender in its write. A source that
// holds more than it may keeps its own writers waiting instead of taking more.
class LineSource {
public:
    virtual ~LineSource() = default;
    // Whether a byte waits.
    virtual bool hasByte() const = 0;
    // The next byte (only when hasByte) and who sent it, a number from 1.
    struct Byte {
        std::uint8_t value;
        std::uint16_t sender;
    };
    virtual Byte takeByte() = 0;
};

// Faults as the error bits of an 8250's line status register.
inline std::uint8_t lsrOfLineFlags(std::uint8_t flags) {
    return static_cast<std::uint8_t>(((flags & line_flags::kFraming) ? uart::kLsrFramingError : 0) |
                                     ((flags & line_flags::kParity) ? uart::kLsrParityError : 0) |
                                     ((flags & line_flags::kBreak) ? uart::kLsrBreak : 0));
}

// The faults of a received frame as an 8250's line status register gives them.
inline std::uint8_t lineFlagsOfLsr(std::uint8_t lsr) {
    return static_cast<std::uint8_t>(((lsr & uart::kLsrFramingError) ? line_flags::kFraming : 0) |
                                     ((lsr & uart::kLsrParityError) ? line_flags::kParity : 0) |
                                     ((lsr & uart::kLsrBreak) ? line_flags::kBreak : 0));
}

}  // namespace quintrel
