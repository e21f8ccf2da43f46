#include <gtest/gtest.h>

#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "devices/sim_wire.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

struct Got {
    int byte;
    std::uint8_t errors;
    bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << "{0x" << std::hex << g.byte << ", errors 0x" << int(g.errors) << std::dec << "}";
}

std::vector<Got> receiveAll(const SimWire& wire, const FrameFormat& format) {
    SimReceiver receiver;
    std::vector<Got> got;
    while (auto f = receiver.next(wire, format)) got.push_back({f->byte, f->errors});
    return got;
}

constexpr std::uint8_t k8N1 = 0x03, k7E1 = 0x1A, k7N1 = 0x02, k5N1 = 0x00, k8E1 = 0x1B;
constexpr std::uint8_t k8M1 = 0x2B, k8S1 = 0x3B;

// Worked out from the waveform: the sender's bits in its own bit slots, sampled in the
// middle of each of the receiver's bits.
TEST(SimWire, MismatchedSettingsGiveWhatTheWaveformSays) {
    struct Case {
        const char* what;
        std::uint8_t sentLcr;
        int sentDivisor;
        std::uint8_t byte;
        std::uint8_t readLcr;
        int readDivisor;
        std::vector<Got> expected;
    };
    const Case cases[] = {
        {"same settings", k8N1, 12, 'A', k8N1, 12, {{'A', 0}}},
        // 'C' in 7E1: data 1100001, even parity 1, read as the eighth data bit.
        {"7E1 read as 8N1", k7E1, 12, 'C', k8N1, 12, {{0xC3, 0}}},
        // The eighth data bit 0 is read as the parity bit, but three ones want 1.
        {"8N1 read as 7E1", k8N1, 12, 'C', k7E1, 12, {{0x43, kLsrParityError}}},
        // The stop bit is read as the eighth data bit.
        {"7N1 read as 8N1", k7N1, 12, 'A', k8N1, 12, {{0xC1, 0}}},
        {"5N1 read as 8N1", k5N1, 12, 'A', k8N1, 12, {{0xE1, 0}}},
        {"8N1 read as 8E1", k8N1, 12, 0x00, k8E1, 12, {{0x00, kLsrParityError}}},
        {"space parity read as mark", k8S1, 12, 'A', k8M1, 12, {{'A', kLsrParityError}}},
        // 0x55 at 9600 sampled at 19200: the stop sample falls on a 0 bit, and the receiver
        // starts again at the next falling edge inside the same frame.
        {"9600 read at 19200", k8N1, 12, 0x55, k8N1, 6, {{0x66, kLsrFramingError}, {0xE6, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimWire wire;
        wire.sendFrame(c.byte, FrameFormat::fromRegisters(c.sentLcr, c.sentDivisor), 1000);
        wire.settleUntil(kSecond);
        EXPECT_EQ(receiveAll(wire, FrameFormat::fromRegisters(c.readLcr, c.readDivisor)), c.expected);
    }
}

TEST(SimWire, NothingIsDecodedBeforeTheStopBitIsOnTheLine) {
    const FrameFormat f = FrameFormat::fromRegisters(k8N1, 12);
    SimWire wire;
    wire.sendFrame('A', f, 0);
    SimReceiver receiver;
    wire.settleUntil(f.halfBitsNanos(19) - 1);  // just before the middle of the stop bit
    EXPECT_FALSE(receiver.next(wire, f));
    wire.settleUntil(f.halfBitsNanos(19));
    const auto frame = receiver.next(wire, f);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->byte, 'A');
    EXPECT_EQ(frame->at, f.halfBitsNanos(19));
}

TEST(SimWire, ABreakLongerThanAFrameGivesOneZeroByteWithTheBreakBit) {
    const FrameFormat f = FrameFormat::fromRegisters(k8N1, 12);
    SimWire wire;
    const Nanos frame = f.frameNanos();
    wire.setBreak(true, 0);
    wire.setBreak(false, 2 * frame);
    wire.sendFrame('A', f, 3 * frame);
    wire.settleUntil(kSecond);
    EXPECT_EQ(receiveAll(wire, f), (std::vector<Got>{{0, kLsrBreak | kLsrFramingError}, {'A', 0}}));
}

TEST(SimWire, ParityBitsOfEachKind) {
    struct Case {
        std::uint8_t lcr;
        std::uint8_t byte;
        bool bit;
    };
    const Case cases[] = {
        {k8E1, 0x03, false}, {k8E1, 0x07, true}, {0x0B /* 8O1 */, 0x03, true}, {0x0B, 0x07, false},
        {k8M1, 0x00, true},  {k8S1, 0xFF, false}, {k7E1, 0x80, false},  // bit 7 is not a data bit of 7E1
    };
    for (const auto& c : cases)
        EXPECT_EQ(parityBitFor(c.byte, FrameFormat::fromRegisters(c.lcr, 12)), c.bit) << int(c.lcr) << " " << int(c.byte);
}

// On the chip: LCR bit 6 holds the line low; a receiver across a null-modem cable sees a
// break, and the gap between frames lets it find the next start bit.
TEST(SimWire, BreakAndGapsAcrossANullModemCable) {
    ManualClock clock;
    SimUart a(clock), b(clock);
    NullModemCable cable(a, b);
    a.connect(&cable);
    b.connect(&cable);
    a.writeRegister(kLineControl, k8N1 | kLcrBreak);
    clock.advance(3 * kMillisecond);
    a.writeRegister(kLineControl, k8N1);
    clock.advance(kMillisecond);
    const std::uint8_t status = b.readRegister(kLineStatus);
    EXPECT_TRUE(status & kLsrBreak);
    EXPECT_TRUE(status & kLsrDataReady);
    EXPECT_EQ(b.readRegister(kData), 0);
    EXPECT_FALSE(b.readRegister(kLineStatus) & kLsrBreak);  // cleared by the read
    a.writeRegister(kData, 'z');
    clock.advance(2 * kMillisecond);
    EXPECT_EQ(b.readRegister(kLineStatus) & (kLsrDataReady | kLsrFramingError), kLsrDataReady);
    EXPECT_EQ(b.readRegister(kData), 'z');
}

}  // namespace
