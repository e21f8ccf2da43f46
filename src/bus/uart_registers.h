#pragma once
#include <cstdint>

namespace quintrel::uart {

// Register offsets from the base address of an 8250.
constexpr int kData = 0;         // RBR / THR, DLL with DLAB
constexpr int kInterruptEnable = 1;  // IER, DLM with DLAB
constexpr int kInterruptId = 2;
constexpr int kLineControl = 3;
constexpr int kModemControl = 4;
constexpr int kLineStatus = 5;
constexpr int kModemStatus = 6;
constexpr int kScratch = 7;
// With DLAB set, offsets 0 and 1 reach the divisor latch.
constexpr int kDivisorLow = 0;
constexpr int kDivisorHigh = 1;

// Line control register bits.
constexpr std::uint8_t kLcrWordLengthMask = 0x03;
constexpr std::uint8_t kLcrStopBits = 0x04;
constexpr std::uint8_t kLcrParityEnable = 0x08;
constexpr std::uint8_t kLcrEvenParity = 0x10;
constexpr std::uint8_t kLcrStickParity = 0x20;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDlab = 0x80;

// The word length (5 to 8 data bits) the LCR's lowest two bits select, and those bits for
// a word length.
constexpr int wordLengthOf(std::uint8_t lcr) { return 5 + (lcr & kLcrWordLengthMask); }
constexpr std::uint8_t wordLengthBits(int dataBits) {
    return static_cast<std::uint8_t>((dataBits - 5) & kLcrWordLengthMask);
}

// Modem control register bits.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoop = 0x10;

// Line status register bits.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParityError = 0x04;
constexpr std::uint8_t kLsrFramingError = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;

// Modem status register bits.
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;

// A UART's clock: the chip sends a bit every 16 x divisor cycles of it. The PC's is
// 1.8432 MHz, 115200 baud at divisor 1; other chips (and USB adapters shown as one) run
// faster clocks, and the divisor latch then reads as it does on them.
constexpr std::uint32_t kPcClock = 1'843'200;
constexpr int kBaseRate = 115200;  // the PC clock divided by 16
static_assert(kPcClock == 16 * kBaseRate);
// The clocks a port may be given: from 16 x 50 baud up to 16 x 12.5 Mbaud.
constexpr std::uint32_t kMinUartClock = 800;
constexpr std::uint32_t kMaxUartClock = 200'000'000;

// The rate a divisor gives, and the divisor nearest a rate, both rounded to the nearest
// whole number; 0 stands for no rate.
constexpr unsigned rateOfDivisor(int divisor, std::uint32_t clock = kPcClock) {
    if (divisor <= 0) return 0u;
    const std::uint64_t d = static_cast<std::uint64_t>(divisor);
    return static_cast<unsigned>((clock + 8 * d) / (16 * d));
}
constexpr int divisorOfRate(unsigned rate, std::uint32_t clock = kPcClock) {
    if (rate == 0) return 0;
    const std::uint64_t r = rate;
    return static_cast<int>((clock + 8 * r) / (16 * r));
}
// Whether the clock makes exactly `rate` (to the whole baud) with a divisor the 16-bit
// latch holds.
constexpr bool clockMakes(std::uint32_t clock, unsigned rate) {
    const int divisor = divisorOfRate(rate, clock);
    return divisor >= 1 && divisor <= 0xFFFF && rateOfDivisor(divisor, clock) == rate;
}

// How a PC's firmware leaves a port, and so how every chip model starts: 9600 baud
// (divisor 12), 8 data bits, no parity, one stop bit.
constexpr unsigned kFirmwareRate = 9600;
constexpr int kFirmwareDivisor = divisorOfRate(kFirmwareRate);
constexpr std::uint8_t kFirmwareLcr = wordLengthBits(8);  // 8N1

// Flow control on a port's line: none, RTS/CTS (the hardware lines) or XON/XOFF (in band,
// the two bytes below).
enum class Flow { none, rtsCts, xonXoff };
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// The modem-status inputs as levels, and what they make of the MSR's upper half.
struct ModemInputs {
    bool cts = false, dsr = false, ri = false, dcd = false;
    bool operator==(const ModemInputs&) const = default;
    std::uint8_t msrLevels() const {
        return static_cast<std::uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) | (ri ? kMsrRi : 0) |
                                         (dcd ? kMsrDcd : 0));
    }
};

// Change bits between two readings of the inputs, as the 8250 latches them: any edge of
// CTS, DSR and DCD, and only the trailing (on to off) edge of RI.
inline std::uint8_t msrDeltas(const ModemInputs& before, const ModemInputs& after) {
    std::uint8_t d = 0;
    if (before.cts != after.cts) d |= kMsrDeltaCts;
    if (before.dsr != after.dsr) d |= kMsrDeltaDsr;
    if (before.ri && !after.ri) d |= kMsrTrailingRi;
    if (before.dcd != after.dcd) d |= kMsrDeltaDcd;
    return d;
}

// The chip's internal loop-back: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
inline ModemInputs loopbackInputs(std::uint8_t mcr) {
    return {(mcr & kMcrRts) != 0, (mcr & kMcrDtr) != 0, (mcr & kMcrOut1) != 0, (mcr & kMcrOut2) != 0};
}

// Word length, parity and stop bits as the LCR sets them, and the time one frame takes.
struct FrameFormat {
    int dataBits = wordLengthOf(kFirmwareLcr);
    bool parity = false;
    std::uint8_t parityBits = 0;  // LCR bits 3-5 as written, to tell formats apart
    int stopHalfBits = 2;        // 2 = one stop bit, 3 = one and a half, 4 = two
    int divisor = kFirmwareDivisor;
    std::uint32_t clock = kPcClock;  // the chip's: a bit lasts 16 x divisor of its cycles
    bool operator==(const FrameFormat&) const = default;

    static FrameFormat fromRegisters(std::uint8_t lcr, int divisor, std::uint32_t clock = kPcClock);
    // Half bits in a frame: start bit, data bits, parity bit and stop bits.
    std::int64_t frameHalfBits() const { return 2 * (1 + dataBits + (parity ? 1 : 0)) + stopHalfBits; }
    // Duration of a frame at the divisor's rate.
    std::int64_t frameNanos() const;
    // The time of `halfBits` half bits at the divisor's rate.
    std::int64_t halfBitsNanos(std::int64_t halfBits) const;
};

inline FrameFormat FrameFormat::fromRegisters(std::uint8_t lcr, int divisorValue, std::uint32_t clockHz) {
    FrameFormat f;
    f.dataBits = wordLengthOf(lcr);
    f.parity = (lcr & kLcrParityEnable) != 0;
    f.parityBits = static_cast<std::uint8_t>(lcr & (kLcrParityEnable | kLcrEvenParity | kLcrStickParity));
    if (!f.parity) f.parityBits = 0;
    f.stopHalfBits = (lcr & kLcrStopBits) ? (f.dataBits == 5 ? 3 : 4) : 2;
    f.divisor = divisorValue == 0 ? 65536 : divisorValue;  // a zero divisor counts as 65536
    f.clock = clockHz;
    return f;
}

inline std::int64_t FrameFormat::halfBitsNanos(std::int64_t halfBits) const {
    // One bit lasts 16 x divisor / clock s, half a bit 8 x divisor / clock.
    return halfBits * divisor * 8'000'000'000LL / static_cast<std::int64_t>(clock);
}

inline std::int64_t FrameFormat::frameNanos() const {
    return halfBitsNanos(frameHalfBits());
}

}  // namespace quintrel::uart
