/*
 * Runs simulated far-end devices against a simulated UART and checks what a program sees through
 * its registers. Time moves only when a test advances the clock, so the fixture's polling loop
 * both paces the transmitter and lets replies arrive. Peers keep their own rate and frame format,
 * so a test must set the UART to match before it can expect readable text.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/sim_peers.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

// A simulated 8250 with a far-end device, on a manual clock.
struct Peer : ::testing::Test {
    ManualClock clock;
    SimUart uart{clock};

    // With DLAB set, offsets 0 and 1 reach the divisor latch: 48 is written as 0x30 and 0x00. The
    // last write must have DLAB clear, or later data writes would change the divisor instead of
    // sending.
    void setRate(int divisor, std::uint8_t lcr = 0x03) {
        uart.writeRegister(kLineControl, kLcrDlab);
        uart.writeRegister(kData, static_cast<std::uint8_t>(divisor));
        uart.writeRegister(kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
        uart.writeRegister(kLineControl, lcr);
    }
    // Sends `text` whenever the transmitter is free and takes every byte received, polling
    // every 100 us for `span`, as a careful driver would.
    std::string exchange(const std::string& text, Nanos span) {
        std::string got;
        std::size_t next = 0;
        // Each pass sends and reads at most one byte. That keeps up because a 9600 8N1 frame lasts
        // about 1.04 ms, some ten passes. A byte still under way when `span` ends is missing from
        // the result.
        for (Nanos t = 0; t < span; t += 100'000) {
            if (next < text.size() && (uart.readRegister(kLineStatus) & kLsrThrEmpty))
                uart.writeRegister(kData, static_cast<std::uint8_t>(text[next++]));
            clock.advance(100'000);
            if (uart.readRegister(kLineStatus) & kLsrDataReady) got += static_cast<char>(uart.readRegister(kData));
        }
        return got;
    }
    std::string receiveFor(Nanos span) { return exchange("", span); }
};

TEST_F(Peer, EchoSendsBackAtItsOwnSettings) {
    SimEcho echo(PeerSettings{9600, 0x03});
    uart.connect(&echo);
    EXPECT_EQ(exchange("hello", 20 * kMillisecond), "hello");

    SimEcho slow(PeerSettings{2400, 0x03});
    uart.connect(&slow);
    EXPECT_NE(exchange("hello", 60 * kMillisecond), "hello");  // heard at 2400, read at 9600
    setRate(48);
    EXPECT_EQ(exchange("hello", 60 * kMillisecond), "hello");
}

TEST_F(Peer, TalkerSendsALineASecondAtItsRateWithDsrAndCdWhileItTalks) {
    SimTalker talker(PeerSettings{2400, 0x1A});  // 7E1
    uart.connect(&talker);
    setRate(48, 0x1A);
    uart.readRegister(kModemStatus);
    EXPECT_EQ(receiveFor(kSecond - kMillisecond), "");
    const std::string line = SimTalker::lineText(1);
    // 10 bits a character at 2400 baud: a line of 51 characters takes 212.5 ms.
    const std::string got = receiveFor(line.size() * 10 * kSecond / 2400 + 2 * kMillisecond);
    EXPECT_EQ(got, line);
    EXPECT_EQ(uart.readRegister(kModemStatus) & (kMsrDsr | kMsrDcd), 0);  // done talking
    // 999 + 214.5 + 800 ms puts the clock at 2013.5 ms, shortly after the second line starts.
    clock.advance(kSecond - 200 * kMillisecond);  // into the second line
    uart.readRegister(kModemStatus);
    EXPECT_EQ(uart.readRegister(kModemStatus) & (kMsrDsr | kMsrDcd), kMsrDsr | kMsrDcd);
    EXPECT_EQ(SimTalker::lineText(2).substr(0, 5), "0002 ");
}

TEST_F(Peer, TalkerReadAtTheWrongRateIsGarbage) {
    SimTalker talker(PeerSettings{2400, 0x1A});
    uart.connect(&talker);  // the UART stays at 9600 8N1
    clock.advance(kSecond);
    const std::string got = receiveFor(300 * kMillisecond);
    EXPECT_EQ(got.find("quick"), std::string::npos);
}

TEST_F(Peer, LinePatternMovesEveryInputAndRings) {
    SimLinePattern lines;
    uart.connect(&lines);
    std::uint8_t seenLevels = 0, seenDeltas = 0;
    for (int step = 0; step < 32; ++step) {
        clock.advance(SimLinePattern::kStep);
        const std::uint8_t msr = uart.readRegister(kModemStatus);
        // Reading the register clears its change bits, so both halves are gathered over all the
        // steps.
        seenLevels |= msr & 0xF0;
        seenDeltas |= msr & 0x0F;
    }
    EXPECT_EQ(seenLevels, kMsrCts | kMsrDsr | kMsrRi | kMsrDcd);
    EXPECT_EQ(seenDeltas, kMsrDeltaCts | kMsrDeltaDsr | kMsrTrailingRi | kMsrDeltaDcd);
}

TEST(PeerSettings, TextAndFrameFormat) {
    // 0x1A is binary 11010: low bits 10 give 7 data bits, bit 2 clear one stop bit, bits 3 and 4
    // even parity.
    EXPECT_EQ((PeerSettings{2400, 0x1A}.text()), "2400 7E1");
    EXPECT_EQ((PeerSettings{110, 0x07}.text()), "110 8N2");
    EXPECT_EQ((PeerSettings{9600, 0x04}.text()), "9600 5N1.5");
    EXPECT_EQ((PeerSettings{300, 0x2B}.text()), "300 8M1");
    EXPECT_EQ((PeerSettings{300, 0x3B}.text()), "300 8S1");
    // 115200 / 2400 = 48.
    EXPECT_EQ((PeerSettings{2400, 0x1A}.format().divisor), 48);
}

}  // namespace
