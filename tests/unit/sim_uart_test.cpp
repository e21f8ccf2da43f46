#include <gtest/gtest.h>

#include <algorithm>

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
    clock.advance(900'000);  // the far end samples the stop bit in its middle, at 989583
    EXPECT_FALSE(lsr() & kLsrThrEmpty);
    EXPECT_TRUE(line.sent.empty());
    clock.advance(141'000);
    EXPECT_FALSE(lsr() & kLsrThrEmpty);
    EXPECT_EQ(line.sent, std::vector<std::uint8_t>{'A'});
    clock.advance(1'000);
    EXPECT_TRUE(lsr() & kLsrThrEmpty);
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

// Passes a millisecond apart at 9600 8N1, as the test transmitter makes them: a byte written
// whenever THRE is set, every byte that is ready read, then the pass ends. Every tenth pass
// comes `late` ns late.
struct ProgramPasses {
    SimUart& uart;
    ManualClock& clock;
    std::vector<std::uint8_t> got;
    int overruns = 0;
    std::uint8_t next = 0;
    Nanos lastReadAt = 0;
    void run(int passes, Nanos late, bool reading) {
        for (int pass = 0; pass < passes; ++pass) {
            if (uart.readRegister(kLineStatus) & kLsrThrEmpty) uart.writeRegister(kData, next++);
            for (std::uint8_t lsr; reading && ((lsr = uart.readRegister(kLineStatus)) & kLsrDataReady);) {
                if (lsr & kLsrOverrun) ++overruns;
                got.push_back(uart.readRegister(kData));
                lastReadAt = clock.now();
            }
            uart.service();
            clock.advance(kMillisecond + (pass % 10 == 9 ? late : 0));
        }
    }
};

TEST_F(SimUartTest, WhileTheProgramReadsALatePassSlowsTheLineInsteadOfLosingBytes) {
    LoopbackPlug plug;
    uart.connect(&plug);
    ProgramPasses program{uart, clock, {}};
    program.run(1000, 20 * kMillisecond, true);
    EXPECT_EQ(program.overruns, 0);
    ASSERT_GT(program.got.size(), 900u);
    for (std::size_t i = 0; i < program.got.size(); ++i) ASSERT_EQ(program.got[i], static_cast<std::uint8_t>(i));
}

TEST_F(SimUartTest, AReceiverTheProgramStopsReadingOverrunsAsTheChipDoes) {
    LoopbackPlug plug;
    uart.connect(&plug);
    ProgramPasses program{uart, clock, {}};
    program.run(20, 0, true);
    program.run(3, 0, false);
    clock.advance(5 * kMillisecond);
    ASSERT_TRUE(uart.readRegister(kLineStatus) & kLsrDataReady);
    // A frame waits behind the unread byte: the port next wants a look when the wait ends.
    EXPECT_EQ(uart.nextChangeAt(), program.lastReadAt + kSecond / 4);
    program.run(300, 0, false);  // written, not read for longer than a reader pauses
    clock.advance(5 * kMillisecond);
    const std::uint8_t status = uart.readRegister(kLineStatus);
    EXPECT_TRUE(status & kLsrOverrun);
    EXPECT_EQ(uart.readRegister(kData), static_cast<std::uint8_t>(program.next - 1));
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
    std::uint8_t errors = 0;
    std::vector<std::uint8_t> bytes;
    for (std::uint8_t lsr; (lsr = other.readRegister(kLineStatus)) & kLsrDataReady;) {
        errors |= lsr;
        bytes.push_back(other.readRegister(kData));
    }
    EXPECT_TRUE(errors & kLsrFramingError);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'y'), 0);
}

TEST_F(SimUartTest, ResetSetsEveryPowerOnValue) {
    test::TestLine line;
    uart.connect(&line);
    uart.writeRegister(kInterruptEnable, 0x05);
    uart.writeRegister(kScratch, 0x77);
    setDivisor(96);
    line.setInputs(uart, {.cts = true});
    line.send('r', clock.now());
    line.send('s', clock.now());  // overruns the unread 'r'
    clock.advance(2 * uart.format().frameNanos());
    uart.service();
    uart.writeRegister(kLineControl, 0x5F);  // with a break held
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts | kMcrOut2);
    uart.writeRegister(kData, 'a');
    uart.writeRegister(kData, 'b');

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
    lsr();  // the line has heard all there was to hear by now
    EXPECT_EQ(line.sent, std::vector<std::uint8_t>{});  // what was in the transmitter is gone
}

// A sleeping program wakes only at the times the devices name, catching them up as the
// pacer's pass hook does. Returns the number of wakes until nothing is scheduled, or -1 if
// a device keeps naming a time already past (the program would spin).
int sleepUntilIdle(ManualClock& clock, std::initializer_list<SimUart*> uarts) {
    for (int wakes = 0; wakes < 100; ++wakes) {
        std::optional<Nanos> next;
        for (SimUart* u : uarts) next = earlierOf(next, u->nextChangeAt());
        if (!next) return wakes;
        if (*next <= clock.now() && wakes > 0) return -1;
        clock.set(std::max(*next, clock.now()));
        for (SimUart* u : uarts) u->service();
    }
    return -1;
}

TEST_F(SimUartTest, ASleepUntilTheNamedChangesTakesEveryFrameAndEndsIdle) {
    LoopbackPlug plug;
    uart.connect(&plug);
    EXPECT_EQ(uart.nextChangeAt(), std::nullopt);  // nothing under way: nothing to wake for
    uart.writeRegister(kData, 0x41);
    // The receiver's look at the stop bit, then the frame's end.
    EXPECT_EQ(uart.nextChangeAt(), clock.now() + 989'583);
    const int wakes = sleepUntilIdle(clock, {&uart});
    EXPECT_GT(wakes, 0);
    EXPECT_LE(wakes, 3);
    EXPECT_EQ(lsr() & (kLsrDataReady | kLsrTransmitterEmpty), kLsrDataReady | kLsrTransmitterEmpty);
    EXPECT_EQ(uart.readRegister(kData), 0x41);
}

// A receiver slower than the sender samples on after the sender's frame has ended: the
// frame it has begun keeps it scheduled until it is decoded.
TEST_F(SimUartTest, AFrameBeingSampledAtAnotherRateKeepsTheReceiverScheduled) {
    for (int receiverDivisor : {12, 96, 3}) {
        SCOPED_TRACE(receiverDivisor);
        ManualClock c;
        SimUart sender(c), receiver(c);
        NullModemCable cable(sender, receiver);
        sender.connect(&cable);
        receiver.connect(&cable);
        receiver.writeRegister(kLineControl, 0x83);
        receiver.writeRegister(kData, receiverDivisor & 0xFF);
        receiver.writeRegister(kInterruptEnable, 0);
        receiver.writeRegister(kLineControl, 0x03);
        sender.writeRegister(kData, 0x00);  // low for nine bits: a start bit at any of these rates
        const Nanos senderEnd = c.now() + 1'041'666;
        EXPECT_GE(sleepUntilIdle(c, {&sender, &receiver}), 1);
        EXPECT_TRUE(receiver.readRegister(kLineStatus) & kLsrDataReady);
        if (receiverDivisor > 12) {
            EXPECT_GT(c.now(), senderEnd);
        }
    }
}

TEST_F(SimUartTest, WhatTheLineSchedulesIsTheUartsNextChangeWhenItComesFirst) {
    struct ScheduledLine final : SimLine {
        std::optional<Nanos> at;
        void outputsChanged(SimUart&, bool, bool) override {}
        std::optional<Nanos> nextChangeAt() const override { return at; }
        std::string describe() const override { return "scheduled"; }
    } line;
    uart.connect(&line);
    EXPECT_EQ(uart.nextChangeAt(), std::nullopt);
    line.at = 500'000;
    EXPECT_EQ(uart.nextChangeAt(), 500'000);
    uart.writeRegister(kData, 1);  // ends at 1.04 ms: the line's time still comes first
    EXPECT_EQ(uart.nextChangeAt(), 500'000);
    line.at = 5'000'000;
    EXPECT_EQ(uart.nextChangeAt(), 1'041'666);
}

}  // namespace
