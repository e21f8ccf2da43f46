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

// The 1.8432 MHz clock of the PC's UART divided by 16.
constexpr int kBaseRate = 115200;

// The rate a divisor gives, and the divisor nearest a rate, both rounded to the nearest
// whole number; 0 stands for no rate.
constexpr unsigned rateOfDivisor(int divisor) {
    return divisor <= 0 ? 0u : static_cast<unsigned>((kBaseRate + divisor / 2) / divisor);
}
constexpr int divisorOfRate(unsigned rate) {
    return rate == 0 ? 0 : static_cast<int>((kBaseRate + rate / 2) / rate);
}

// How a PC's firmware leaves a port, and so how every chip model starts: 9600 baud
// (divisor 12), 8 data bits, no parity, one stop bit.
constexpr unsigned kFirmwareRate = 9600;
constexpr int kFirmwareDivisor = divisorOfRate(kFirmwareRate);
constexpr std::uint8_t kFirmwareLcr = wordLengthBits(8);  // 8N1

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
    bool operator==(const FrameFormat&) const = default;

    static FrameFormat fromRegisters(std::uint8_t lcr, int divisor);
    // Half bits in a frame: start bit, data bits, parity bit and stop bits.
    std::int64_t frameHalfBits() const { return 2 * (1 + dataBits + (parity ? 1 : 0)) + stopHalfBits; }
    // Duration of a frame at the divisor's rate.
    std::int64_t frameNanos() const;
    // The time of `halfBits` half bits at the divisor's rate.
    std::int64_t halfBitsNanos(std::int64_t halfBits) const;
};

inline FrameFormat FrameFormat::fromRegisters(std::uint8_t lcr, int divisorValue) {
    FrameFormat f;
    f.dataBits = wordLengthOf(lcr);
    f.parity = (lcr & kLcrParityEnable) != 0;
    f.parityBits = static_cast<std::uint8_t>(lcr & (kLcrParityEnable | kLcrEvenParity | kLcrStickParity));
    if (!f.parity) f.parityBits = 0;
    f.stopHalfBits = (lcr & kLcrStopBits) ? (f.dataBits == 5 ? 3 : 4) : 2;
    f.divisor = divisorValue == 0 ? 65536 : divisorValue;  // a zero divisor counts as 65536
    return f;
}

inline std::int64_t FrameFormat::halfBitsNanos(std::int64_t halfBits) const {
    // One bit lasts divisor / 115200 s.
    return halfBits * divisor * 1'000'000'000LL / (2LL * kBaseRate);
}

inline std::int64_t FrameFormat::frameNanos() const {
    return halfBitsNanos(frameHalfBits());
}

}  // namespace quintrel::uart
