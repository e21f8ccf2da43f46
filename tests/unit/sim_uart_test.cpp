#include <gtest/gtest.h>

#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

struct SimUartTest : ::testing::Test {
    ManualClock clock;
    SimUart uart{clock};
    std::uint8_t lsr() { return uart.readRegister(kLineStatus); }
    void setDivisor(int divisor) {
        const std::uint8_t lcr = uart.readRegister(kLineControl);
        uart.writeRegister(kLineControl, lcr | kLcrDlab);
        uart.writeRegister(kData, divisor & 0xFF);
        uart.writeRegister(kInterruptEnable, divisor >> 8);
        uart.writeRegister(kLineControl, lcr);
    }
};

TEST_F(SimUartTest, StartsAsFirmwareLeavesAPort) {
    EXPECT_EQ(uart.readRegister(kLineControl), 0x03);
    EXPECT_EQ(uart.readRegister(kModemControl), 0x00);
    uart.writeRegister(kLineControl, 0x83);
    EXPECT_EQ(uart.readRegister(kData), 12);
    EXPECT_EQ(uart.readRegister(kInterruptEnable), 0);
    EXPECT_EQ(lsr() & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty | kLsrTransmitterEmpty);
}

TEST_F(SimUartTest, DlabSwitchesOffsets0And1ToTheLatch) {
    uart.writeRegister(kInterruptEnable, 0x05);  // IER
    uart.writeRegister(kLineControl, 0x80);
    uart.writeRegister(kData, 0x17);
    uart.writeRegister(kInterruptEnable, 0x04);
    EXPECT_EQ(uart.readRegister(kData), 0x17);
    EXPECT_EQ(uart.readRegister(kInterruptEnable), 0x04);
    EXPECT_EQ(uart.readRegister(kLineControl), 0x80);
    uart.writeRegister(kLineControl, 0x1B);
    EXPECT_EQ(uart.readRegister(kLineControl), 0x1B);
    EXPECT_EQ(uart.readRegister(kInterruptEnable), 0x05);
    EXPECT_EQ(uart.format().divisor, 1047);
    EXPECT_EQ(uart.format().dataBits, 8);
    uart.writeRegister(kModemControl, 0x0B);
    EXPECT_EQ(uart.readRegister(kModemControl), 0x0B);
}

TEST_F(SimUartTest, TransmitterTimingFollowsTheRate) {
    test::TestLine line;
    uart.connect(&line);
    // 9600 8N1: ten bits of 1/9600 s = 1041666 ns.
    uart.writeRegister(kData, 'A');
    EXPECT_TRUE(lsr() & kLsrThrEmpty);  // went straight to the shift register
    EXPECT_FALSE(lsr() & kLsrTransmitterEmpty);
    uart.writeRegister(kData, 'B');
    EXPECT_FALSE(lsr() & kLsrThrEmpty);
    clock.advance(1'041'000);
    EXPECT_FALSE(lsr() & kLsrThrEmpty);
    EXPECT_TRUE(line.sent.empty());
    clock.advance(1'000);
    EXPECT_TRUE(lsr() & kLsrThrEmpty);
    EXPECT_EQ(line.sent, std::vector<std::uint8_t>{'A'});
    clock.advance(1'041'667);
    EXPECT_TRUE(lsr() & kLsrTransmitterEmpty);
    EXPECT_EQ(line.sent, (std::vector<std::uint8_t>{'A', 'B'}));
}

TEST_F(SimUartTest, FrameLengthCountsParityAndStopBits) {
    struct Case {
        std::uint8_t lcr;
        int divisor;
        Nanos frame;
    };
    const Case cases[] = {
        {0x03, 12, 1'041'666},       // 10 bits at 9600
        {0x1F, 12, 1'250'000},       // 8E2: 12 bits
        {0x04, 12, 781'250},         // 5 bits with one and a half stop bits: 7.5 bits
        {0x03, 1047, 90'885'416},    // 110 baud
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameFormat::fromRegisters(c.lcr, c.divisor).frameNanos(), c.frame) << int(c.lcr);
    }
}

TEST_F(SimUartTest, LoopbackPlugReturnsBytesAfterOneFrameAndTheReceiverOverruns) {
    LoopbackPlug plug;
    uart.connect(&plug);
    uart.writeRegister(kData, 0x41);
    uart.writeRegister(kData, 0x42);
    EXPECT_FALSE(lsr() & kLsrDataReady);
    clock.advance(1'041'667);
    EXPECT_TRUE(lsr() & kLsrDataReady);
    clock.advance(1'041'667);  // the second byte arrives before the first was read
    const std::uint8_t status = lsr();
    EXPECT_TRUE(status & kLsrDataReady);
    EXPECT_TRUE(status & kLsrOverrun);
    EXPECT_FALSE(lsr() & kLsrOverrun);  // cleared by the read
    EXPECT_EQ(uart.readRegister(kData), 0x42);
    EXPECT_FALSE(lsr() & kLsrDataReady);
}

TEST_F(SimUartTest, LoopbackPlugWiresModemLines) {
    LoopbackPlug plug;
    uart.connect(&plug);
    EXPECT_EQ(uart.readRegister(kModemStatus), 0x00);
    uart.writeRegister(kModemControl, kMcrDtr);
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrDsr | kMsrDcd | kMsrDeltaDsr | kMsrDeltaDcd);
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrDsr | kMsrDcd);  // deltas cleared by the read
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts);
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrDsr | kMsrDcd | kMsrCts | kMsrDeltaCts);
}

TEST_F(SimUartTest, InternalLoopbackWiring) {
    test::TestLine line;
    uart.connect(&line);
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts);
    EXPECT_TRUE(line.dtr);
    uart.writeRegister(kModemControl, kMcrLoop | kMcrRts | kMcrOut2);
    EXPECT_FALSE(line.dtr);  // outputs held inactive on the connector in loop-back
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrCts | kMsrDcd | kMsrDeltaCts | kMsrDeltaDcd);
    uart.writeRegister(kModemControl, kMcrLoop | kMcrDtr | kMcrOut1);
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrDsr | kMsrRi | kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd);
    uart.writeRegister(kData, 0x5A);
    clock.advance(2'000'000);
    EXPECT_EQ(uart.readRegister(kData), 0x5A);
    EXPECT_TRUE(line.sent.empty());  // nothing reaches the line
}

TEST_F(SimUartTest, TrailingEdgeOfRiOnly) {
    test::TestLine line;
    uart.connect(&line);
    line.setInputs(uart, {.ri = true});
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrRi);  // rising edge: no change bit
    line.setInputs(uart, {.ri = false});
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrTrailingRi);
    EXPECT_EQ(uart.readRegister(kModemStatus), 0);
}

TEST_F(SimUartTest, NullModemCableCrossesLinesAndMismatchedRatesGarble) {
    SimUart other(clock);
    NullModemCable cable(uart, other);
    uart.connect(&cable);
    other.connect(&cable);
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts);
    EXPECT_EQ(other.readRegister(kModemStatus) & 0xF0, kMsrCts | kMsrDsr | kMsrDcd);
    uart.writeRegister(kData, 'x');
    clock.advance(2'000'000);
    EXPECT_EQ(other.readRegister(kData), 'x');
    setDivisor(96);
    uart.writeRegister(kData, 'y');
    clock.advance(10'000'000);
    EXPECT_TRUE(other.readRegister(kLineStatus) & kLsrFramingError);
    EXPECT_NE(other.readRegister(kData), 'y');
}

TEST_F(SimUartTest, ResetSetsEveryPowerOnValue) {
    test::TestLine line;
    uart.connect(&line);
    uart.writeRegister(kInterruptEnable, 0x05);
    uart.writeRegister(kScratch, 0x77);
    setDivisor(96);
    uart.writeRegister(kLineControl, 0x5F);
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts | kMcrOut2);
    uart.writeRegister(kData, 'a');
    uart.writeRegister(kData, 'b');
    line.setInputs(uart, {.cts = true});
    uart.receiveFrame('r', uart.format(), clock.now());
    uart.receiveFrame('s', uart.format(), clock.now());  // overrun

    uart.reset();
    EXPECT_FALSE(line.dtr);
    EXPECT_FALSE(line.rts);
    EXPECT_EQ(uart.readRegister(kLineControl), 0x03);
    EXPECT_EQ(uart.readRegister(kModemControl), 0x00);
    EXPECT_EQ(uart.readRegister(kInterruptEnable), 0x00);
    EXPECT_EQ(uart.readRegister(kScratch), 0x00);
    EXPECT_EQ(lsr(), kLsrThrEmpty | kLsrTransmitterEmpty);  // no data, no error, nothing to send
    EXPECT_EQ(uart.readRegister(kModemStatus), kMsrCts);    // the line's level, no change bit
    EXPECT_EQ(uart.format(), FrameFormat::fromRegisters(0x03, 12));
    clock.advance(kSecond);
    EXPECT_EQ(line.sent, std::vector<std::uint8_t>{});  // what was in the transmitter is gone
}

}  // namespace
