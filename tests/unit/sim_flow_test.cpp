// Flow control on the simulated line: a 64 KiB burst to a far end that reads slowly, through
// a null-modem cable to a program that stops reading for a while, and through an echo
// whose sending the port's reader holds up. Nothing is lost under RTS/CTS or XON/XOFF;
// without flow control bytes are.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "devices/sim_lines.h"
#include "devices/sim_peers.h"
#include "devices/sim_uart.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

constexpr long kBurst = 64 * 1024;
// Printable bytes, so that XON and XOFF never come up as data.
std::uint8_t burstByte(long i) { return static_cast<std::uint8_t>(0x20 + i % 95); }

void setUp(SimUart& uart, Flow flow) {
    uart.setFlow(flow);
    uart.writeRegister(kLineControl, kLcrDlab | 0x03);
    uart.writeRegister(kDivisorLow, 1);  // 115200 8N1
    uart.writeRegister(kDivisorHigh, 0);
    uart.writeRegister(kLineControl, 0x03);
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts);
}

// Writes the burst whenever the transmitter takes a byte, a step of the clock at a time,
// with `each` run at every step; true when the burst has gone out and `done` holds.
bool sendBurst(ManualClock& clock, SimUart& uart, const std::function<void()>& each, const std::function<bool()>& done) {
    const Nanos step = uart.format().frameNanos() / 4;
    long sent = 0;
    for (long i = 0; i < 40 * kBurst * 4; ++i) {
        clock.advance(step);
        if (sent < kBurst && (uart.readRegister(kLineStatus) & kLsrThrEmpty))
            uart.writeRegister(kData, burstByte(sent++));
        each();
        if (sent == kBurst && done()) return true;
    }
    return false;
}

std::vector<std::uint8_t> wholeBurst() {
    std::vector<std::uint8_t> bytes;
    for (long i = 0; i < kBurst; ++i) bytes.push_back(burstByte(i));
    return bytes;
}

const char* nameOf(Flow flow) { return flow == Flow::rtsCts ? "rtscts" : flow == Flow::xonXoff ? "xonxoff" : "none"; }

// The far end takes a byte every two frame times into 64 bytes of room.
TEST(SimFlow, ABurstToASlowReaderLosesNothingUnderFlowControl) {
    for (Flow flow : {Flow::none, Flow::rtsCts, Flow::xonXoff}) {
        SCOPED_TRACE(nameOf(flow));
        ManualClock clock;
        SimUart uart(clock);
        SimSlowReader reader(PeerSettings{115200, 0x03, flow}, 2 * 86'806, 64);
        uart.connect(&reader);
        setUp(uart, flow);
        const bool finished = sendBurst(clock, uart, [] {}, [&] {
            return (uart.readRegister(kLineStatus) & kLsrTransmitterEmpty) && reader.taken().size() + reader.lost() >= kBurst;
        });
        if (flow == Flow::none) {
            EXPECT_GT(reader.lost(), kBurst / 4);  // it reads at half the line's pace
            continue;
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(reader.lost(), 0);
        EXPECT_EQ(reader.taken(), wholeBurst());
    }
}

// COM2's program reads a byte every other frame and stops reading for a second midway:
// COM2's chip holds COM1's transmitter (its RTS low while a byte waits, or an XOFF).
TEST(SimFlow, ACableHoldsTheSenderWhileTheReaderPauses) {
    for (Flow flow : {Flow::none, Flow::rtsCts, Flow::xonXoff}) {
        SCOPED_TRACE(nameOf(flow));
        ManualClock clock;
        SimUart a(clock), b(clock);
        NullModemCable cable(a, b);
        a.connect(&cable);
        b.connect(&cable);
        setUp(a, flow);
        setUp(b, flow);
        std::vector<std::uint8_t> got;
        long overruns = 0, steps = 0;
        const auto read = [&] {
            ++steps;
            if (got.size() == kBurst / 2 && steps % 40'000 != 0) return;  // the pause: about a second
            if (steps % 8 != 0) return;
            const std::uint8_t lsr = b.readRegister(kLineStatus);
            overruns += (lsr & kLsrOverrun) != 0;
            if (lsr & kLsrDataReady) got.push_back(b.readRegister(kData));
        };
        const bool finished = sendBurst(clock, a, read, [&] { return got.size() >= kBurst || overruns > 0; });
        ASSERT_TRUE(finished);
        if (flow == Flow::none) {
            EXPECT_GT(overruns, 0);
            continue;
        }
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(got, wholeBurst());
    }
}

// A far end that keeps no flow control sends on whatever the chip says: the chip overruns
// once its program stops reading, as one with automatic flow would, and what waits on the
// line stays short of the wire's bound, past which frames would go unseen.
TEST(SimFlow, AFarEndThatIgnoresTheFlowOverrunsTheChip) {
    for (Flow flow : {Flow::rtsCts, Flow::xonXoff}) {
        SCOPED_TRACE(nameOf(flow));
        ManualClock clock;
        SimUart a(clock), b(clock);
        NullModemCable cable(a, b);
        a.connect(&cable);
        b.connect(&cable);
        setUp(a, flow);
        setUp(b, Flow::none);
        a.readRegister(kData);  // a reader, which then stops
        std::size_t mostWaiting = 0;
        ASSERT_TRUE(sendBurst(clock, b, [&] { mostWaiting = std::max(mostWaiting, b.txWire().changeCount()); },
                              [&] { return (b.readRegister(kLineStatus) & kLsrTransmitterEmpty) != 0; }));
        clock.advance(kSecond);
        EXPECT_TRUE(a.readRegister(kLineStatus) & kLsrOverrun);
        EXPECT_LT(mostWaiting, SimWire::kMaxChanges) << "changes waiting on the line";
    }
}

// An echo returns the burst while the port's program reads slowly: the echo waits for the
// port's RTS or XON, and when too much waits to go back it stops the port in turn.
TEST(SimFlow, AnEchoWaitsForTheReaderAndStopsTheSenderInTurn) {
    for (Flow flow : {Flow::rtsCts, Flow::xonXoff}) {
        SCOPED_TRACE(nameOf(flow));
        ManualClock clock;
        SimUart uart(clock);
        SimEcho echo(PeerSettings{115200, 0x03, flow});
        uart.connect(&echo);
        setUp(uart, flow);
        std::vector<std::uint8_t> got;
        long overruns = 0, steps = 0;
        const auto read = [&] {
            if (++steps % 12 != 0) return;  // a third of the line's pace
            const std::uint8_t lsr = uart.readRegister(kLineStatus);
            overruns += (lsr & kLsrOverrun) != 0;
            if (lsr & kLsrDataReady) got.push_back(uart.readRegister(kData));
        };
        ASSERT_TRUE(sendBurst(clock, uart, read, [&] { return got.size() >= kBurst; }));
        EXPECT_EQ(overruns, 0);
        EXPECT_EQ(got, wholeBurst());
        EXPECT_LE(echo.waiting(), 256u + SimSlowReader::kHeadroom);
    }
}

// Under RTS/CTS the RTS field keeps its meaning: LOW holds the far end whatever the room;
// HI lets the line's RTS follow the receiver. CTS low keeps the holding register full.
TEST(SimFlow, TheRtsFieldHoldsTheFarEndAndCtsHoldsTheTransmitter) {
    ManualClock clock;
    SimUart uart(clock);
    SimEcho echo(PeerSettings{115200, 0x03, Flow::rtsCts});
    uart.connect(&echo);
    setUp(uart, Flow::rtsCts);
    const Nanos frame = uart.format().frameNanos();
    uart.writeRegister(kModemControl, kMcrDtr);  // RTS LOW
    uart.writeRegister(kData, 'a');
    clock.advance(4 * frame);
    EXPECT_FALSE(uart.readRegister(kLineStatus) & kLsrDataReady) << "the echo waits for RTS";
    EXPECT_EQ(echo.waiting(), 1u);
    uart.writeRegister(kModemControl, kMcrDtr | kMcrRts);
    clock.advance(2 * frame);
    ASSERT_TRUE(uart.readRegister(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(uart.readRegister(kData), 'a');
    EXPECT_TRUE(uart.readRegister(kModemStatus) & kMsrCts);  // the echo ready to receive

    // A far end that is not ready: CTS low, and the byte stays in the holding register.
    SimUart sender(clock);
    SimSlowReader full(PeerSettings{115200, 0x03, Flow::rtsCts}, kSecond, SimSlowReader::kHeadroom + 1);
    sender.connect(&full);
    setUp(sender, Flow::rtsCts);
    sender.writeRegister(kData, 'x');  // fills the reader's room: it says stop
    clock.advance(2 * frame);
    EXPECT_FALSE(sender.readRegister(kModemStatus) & kMsrCts);
    sender.writeRegister(kData, 'y');
    clock.advance(10 * frame);
    EXPECT_FALSE(sender.readRegister(kLineStatus) & kLsrThrEmpty);
    EXPECT_EQ(full.taken(), std::vector<std::uint8_t>{'x'});
    clock.advance(kSecond);  // it has read 'x': CTS on, 'y' goes
    sender.readRegister(kLineStatus);
    clock.advance(2 * frame);
    EXPECT_TRUE(sender.readRegister(kLineStatus) & kLsrTransmitterEmpty);
    EXPECT_EQ(full.taken(), (std::vector<std::uint8_t>{'x', 'y'}));
}

}  // namespace
