#include <gtest/gtest.h>

#include "devices/serial_uart.h"
#include "bus/line_tap.h"
#include "support/fake_serial.h"

using namespace quintrel;
using namespace quintrel::uart;
using quintrel::test::FakeSerial;
using quintrel::test::Wire;

namespace {

struct SerialUartTest : ::testing::Test {
    ManualClock clock;
    Wire wire;
    std::unique_ptr<SerialUart> uart;
    void SetUp() override { wire.levels = {.dtr = true, .rts = true}; }
    void open() {
        uart = std::make_unique<SerialUart>(std::make_unique<FakeSerial>(wire), clock);
        wire.calls.clear();
    }
    std::uint8_t rd(int offset) { return uart->readRegister(offset); }
    void wr(int offset, std::uint8_t v) { uart->writeRegister(offset, v); }
    void setDivisor(int divisor, std::uint8_t lcr) {
        wr(kLineControl, 0x80);
        wr(kData, divisor & 0xFF);
        wr(kInterruptEnable, divisor >> 8);
        wr(kLineControl, lcr);
    }
};

TEST_F(SerialUartTest, StartsWithTheSettingsTheDeviceWasFoundWith) {
    struct Case {
        SerialLine line;
        std::uint8_t lcr;
        int divisor;
    };
    const Case cases[] = {
        {{2400, 8, false, false, false, true}, 0x07, 48},
        {{9600, 7, true, false, false, false}, 0x1A, 12},
        {{110, 5, true, true, false, true}, 0x0C, 1047},
        {{1200, 8, true, false, true, false}, 0x3B, 96},
        {{115200, 8, false, false, false, false}, 0x03, 1},  // not in the table: blank field
    };
    for (const auto& c : cases) {
        wire.line = c.line;
        open();
        EXPECT_EQ(rd(kLineControl), c.lcr) << c.line.baud;
        wr(kLineControl, c.lcr | 0x80);
        EXPECT_EQ(rd(kData) | (rd(kInterruptEnable) << 8), c.divisor) << c.line.baud;
        wr(kLineControl, c.lcr);
        EXPECT_TRUE(wire.calls.empty()) << "reading the settings back pushed something";
    }
    EXPECT_EQ(rd(kModemControl), kMcrDtr | kMcrRts);  // raised by the open
}

TEST_F(SerialUartTest, RegisterWritesReachTheDeviceWhenTheLatchCloses) {
    open();
    wr(kLineControl, 0x80);
    wr(kData, 0x20);
    wr(kInterruptEnable, 0x00);
    EXPECT_TRUE(wire.calls.empty());
    wr(kLineControl, 0x03);
    EXPECT_EQ(wire.calls, std::vector<std::string>{"line 3600 8N1"});
    wire.calls.clear();
    const std::pair<std::uint8_t, const char*> formats[] = {
        {0x1A, "line 3600 7E1"}, {0x0F, "line 3600 8O2"}, {0x04, "line 3600 5N2"},
        {0x3B, "line 3600 8S1"}, {0x2B, "line 3600 8M1"},
    };
    for (auto [lcr, want] : formats) {
        wr(kLineControl, lcr);
        ASSERT_FALSE(wire.calls.empty());
        EXPECT_EQ(wire.calls.back(), want);
        EXPECT_EQ(rd(kLineControl), lcr);
    }
    wire.calls.clear();
    wr(kLineControl, 0x6B);
    EXPECT_EQ(wire.calls, std::vector<std::string>{"break on"});
    wr(kLineControl, 0x2B);
    EXPECT_EQ(wire.calls.back(), "break off");
    setDivisor(1047, 0x03);
    EXPECT_EQ(wire.calls.back(), "line 110 8N1");
    setDivisor(58, 0x03);
    EXPECT_EQ(wire.calls.back(), "line 1986 8N1");  // 115200 / 58, as the chip makes it
}

TEST_F(SerialUartTest, ZeroDivisorStaysInTheLatch) {
    open();
    setDivisor(0, 0x03);
    EXPECT_TRUE(wire.calls.empty());
    wr(kLineControl, 0x83);
    EXPECT_EQ(rd(kData), 0);
    wr(kLineControl, 0x1B);
    EXPECT_EQ(wire.calls.back(), "line 9600 8E1");  // the format changes, the rate stays
}

// The latch reads 0 (a blank rate field), the transmitter keeps the device's own pace, and
// the rate stays as found when only the format changes.
TEST_F(SerialUartTest, ARateNoDivisorGivesIsKeptAsFound) {
    struct Case {
        unsigned baud;
        Nanos frame;  // 8N1
    };
    const Case cases[] = {{921600, 10'850}, {230400, 43'402}, {1, 10 * kSecond}};
    for (const Case& c : cases) {
        wire.line = {c.baud, 8, false, false, false, false};
        open();
        wr(kLineControl, 0x83);
        EXPECT_EQ(rd(kData) | (rd(kInterruptEnable) << 8), 0) << c.baud;
        wr(kLineControl, 0x03);
        EXPECT_TRUE(wire.calls.empty()) << c.baud;
        wire.sent.clear();
        wr(kData, 1);
        wr(kData, 2);  // held until the first frame has gone
        clock.advance(c.frame - 1);
        rd(kLineStatus);
        EXPECT_EQ(wire.sent.size(), 1u) << c.baud;
        clock.advance(1);
        rd(kLineStatus);
        EXPECT_EQ(wire.sent.size(), 2u) << c.baud;
        clock.advance(c.frame);
        wr(kLineControl, 0x1A);
        EXPECT_EQ(wire.calls, std::vector<std::string>{"line " + std::to_string(c.baud) + " 7E1"});
    }
}

TEST_F(SerialUartTest, ModemControlWritesAndReadBack) {
    open();
    wr(kModemControl, kMcrDtr | kMcrOut2);
    EXPECT_EQ(wire.calls, std::vector<std::string>{"modem 1 0"});
    EXPECT_EQ(rd(kModemControl), kMcrDtr | kMcrOut2);
    wr(kModemControl, kMcrDtr | kMcrOut2 | kMcrOut1);  // OUT1 only: nothing to push
    EXPECT_EQ(wire.calls.size(), 1u);
    EXPECT_EQ(rd(kModemControl), 0x0D);
}

TEST_F(SerialUartTest, DeviceWithoutModemLinesReadsLowAndKeepsTheMcr) {
    wire.modemLines = false;
    wire.counters = false;
    open();
    EXPECT_EQ(rd(kModemControl), 0);
    wr(kModemControl, 0x0B);
    EXPECT_EQ(rd(kModemControl), 0x0B);
    EXPECT_EQ(rd(kModemStatus), 0x00);
}

TEST_F(SerialUartTest, ChangeBitsFromLevelsAndCounters) {
    open();
    EXPECT_EQ(rd(kModemStatus), 0);
    wire.levels.cts = true;
    wire.counts.cts = 1;
    EXPECT_EQ(rd(kModemStatus), kMsrCts | kMsrDeltaCts);
    EXPECT_EQ(rd(kModemStatus), kMsrCts);  // cleared by the read
    // A pulse on DSR too short to see in the levels: only the counter moved.
    wire.counts.dsr += 2;
    EXPECT_EQ(rd(kModemStatus), kMsrCts | kMsrDeltaDsr);
    wire.counts.dcd += 1;
    wire.levels.dcd = true;
    EXPECT_EQ(rd(kModemStatus), kMsrCts | kMsrDcd | kMsrDeltaDcd);
}

TEST_F(SerialUartTest, TrailingEdgeOfRiFromEitherKindOfCounter) {
    struct Case {
        bool bothEdges;
        std::uint32_t countStep;
        bool riNow;
        bool teri;
    };
    const Case cases[] = {
        {false, 1, false, true},   // 8250 driver: counts only trailing edges
        {false, 1, true, true},    // a trailing edge and a new ring since the last read
        {true, 1, true, false},    // both-edge driver: a leading edge
        {true, 1, false, true},    // both-edge driver: trailing
        {true, 2, true, true},     // off and on again
        {true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bothEdges) + std::to_string(c.countStep) + std::to_string(c.riNow));
        wire.bothEdges = c.bothEdges;
        wire.counts = {};
        wire.levels.ri = false;
        open();
        rd(kModemStatus);
        wire.counts.rng += c.countStep;
        wire.levels.ri = c.riNow;
        EXPECT_EQ((rd(kModemStatus) & kMsrTrailingRi) != 0, c.teri);
    }
    // Without counters the levels still tell a trailing edge.
    wire.counters = false;
    wire.levels.ri = true;
    open();
    rd(kModemStatus);
    wire.levels.ri = false;
    EXPECT_EQ(rd(kModemStatus), kMsrTrailingRi);
}

TEST_F(SerialUartTest, LoopbackIsEmulatedForEveryDriver) {
    wire.levels = {.dtr = true, .rts = true, .cts = true, .dcd = true};
    open();
    rd(kModemStatus);
    wr(kModemControl, kMcrLoop | kMcrRts | kMcrOut1);
    EXPECT_EQ(wire.calls, std::vector<std::string>{"modem 0 0"});  // outputs inactive on the line
    EXPECT_EQ(rd(kModemStatus), kMsrCts | kMsrRi | kMsrDeltaDcd);
    wire.incoming = {'L'};  // from the line: waits while LOOP is set
    wr(kData, 0x42);
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);
    clock.advance(1'041'667);
    EXPECT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 0x42);
    EXPECT_TRUE(wire.sent.empty());
    wr(kModemControl, kMcrDtr | kMcrRts);
    EXPECT_EQ(wire.calls.back(), "modem 1 1");
    EXPECT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 'L');
}

TEST_F(SerialUartTest, VirtualTransmitterKeepsTheLinePace) {
    // A sender that writes whenever THRE is set, polling every `poll` ns for one second.
    const auto sendFor = [&](Nanos poll) {
        wire.sent.clear();
        const Nanos end = clock.now() + kSecond;
        while (clock.now() < end) {
            if (rd(kLineStatus) & kLsrThrEmpty) wr(kData, 0x55);
            clock.advance(poll);
        }
        const std::size_t sent = wire.sent.size();
        clock.advance(kSecond);  // let the line drain
        rd(kLineStatus);
        return sent;
    };
    open();
    EXPECT_EQ(sendFor(1'000), 960u);      // 9600 8N1: ten bits a character
    EXPECT_EQ(sendFor(1'000'000), 960u);  // polled once a millisecond, like a loop pass
    setDivisor(48, 0x1E);                 // 2400 7E2: eleven bits a character
    EXPECT_NEAR(static_cast<double>(sendFor(1'000'000)), 218.2, 1.0);
}

// A pass that comes late (a busy host) costs the line no time while the driver's buffer
// bridges it: the byte's frame follows the one before back to back. After a longer pause
// the frame starts when its byte came.
TEST_F(SerialUartTest, ALateByteFollowsTheFrameBeforeItWhileTheDriverBridgesIt) {
    open();
    constexpr Nanos frame = 10 * kSecond / 9600;  // 9600 8N1, to the nanosecond below
    struct Case {
        Nanos late;
        bool backToBack;
    };
    const Case cases[] = {{0, true},
                          {frame / 2, true},
                          {SerialUart::kLateByteAllowance, true},
                          {SerialUart::kLateByteAllowance + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.late);
        clock.advance(kSecond);  // an idle line
        const Nanos first = clock.now();
        wr(kData, 1);
        clock.advance(frame + c.late);
        rd(kLineStatus);
        wr(kData, 2);
        const Nanos written = clock.now();
        const Nanos ends = c.backToBack ? first + 2 * frame : written + frame;
        if (ends - 1 >= written) {
            clock.set(ends - 1);
            EXPECT_EQ(rd(kLineStatus) & kLsrTransmitterEmpty, 0);
        }
        clock.set(std::max(ends, written));
        EXPECT_NE(rd(kLineStatus) & kLsrTransmitterEmpty, 0);
    }
}

TEST_F(SerialUartTest, HoldingAndShiftRegisterGiveThreAndTemt) {
    open();
    wr(kData, 1);
    EXPECT_EQ(rd(kLineStatus) & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty);  // shifting
    wr(kData, 2);
    EXPECT_EQ(rd(kLineStatus) & (kLsrThrEmpty | kLsrTransmitterEmpty), 0);  // held
    EXPECT_EQ(wire.sent, std::vector<std::uint8_t>{1});
    clock.advance(1'041'667);
    EXPECT_EQ(rd(kLineStatus) & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty);
    EXPECT_EQ(wire.sent, (std::vector<std::uint8_t>{1, 2}));
    clock.advance(1'041'667);
    EXPECT_EQ(rd(kLineStatus) & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty | kLsrTransmitterEmpty);
}

TEST_F(SerialUartTest, DriverQueueHoldsTheTransmitterBusy) {
    open();
    wire.outputPending = true;
    wr(kData, 1);
    clock.advance(kSecond);
    EXPECT_FALSE(rd(kLineStatus) & kLsrThrEmpty);  // the driver still sends: the byte is held
    EXPECT_TRUE(wire.sent.empty());
    wire.outputPending = false;
    EXPECT_EQ(rd(kLineStatus) & kLsrThrEmpty, kLsrThrEmpty);
    EXPECT_EQ(wire.sent, (std::vector<std::uint8_t>{1}));
}

TEST_F(SerialUartTest, ReceivedBytesWaitUntilRead) {
    open();
    wire.incoming = {1, 2, 3};
    EXPECT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 1);
    EXPECT_EQ(rd(kData), 2);
    EXPECT_EQ(rd(kData), 3);
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);
}

// The faults the device marks on a byte are the LSR's error bits while that byte is the one
// to be read, shown once: a second reading has them cleared, as on the chip.
TEST_F(SerialUartTest, FaultsOfAReceivedByteShowOnceInTheLineStatus) {
    open();
    wire.incoming = {'a', 0, 'b', 'c'};
    wire.incomingFaults = {line_flags::kParity, line_flags::kBreak, 0, line_flags::kFraming};
    const std::uint8_t errorBits = kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;
    const std::pair<std::uint8_t, std::uint8_t> expected[] = {
        {'a', kLsrParityError}, {0, kLsrBreak}, {'b', 0}, {'c', kLsrFramingError}};
    for (auto [byte, bits] : expected) {
        SCOPED_TRACE(int(byte));
        EXPECT_EQ(rd(kLineStatus) & (errorBits | kLsrDataReady), bits | kLsrDataReady);
        EXPECT_EQ(rd(kLineStatus) & errorBits, 0);
        EXPECT_EQ(rd(kData), byte);
    }
    EXPECT_EQ(rd(kLineStatus) & (errorBits | kLsrDataReady), 0);
}

TEST_F(SerialUartTest, DataReadyCountsWhatLookingAtTheOutputTookIn) {
    open();
    wire.arrivesAtOutputLook = {7};
    EXPECT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 7);
}

// The upkeep takes what the device holds though nobody reads, up to a bound; the rest waits
// in the device, and the program still reads every byte in order.
TEST_F(SerialUartTest, UpkeepTakesReceivedBytesUpToABound) {
    open();
    const std::size_t total = SerialUart::kReceiveBacklog + 1000;
    for (std::size_t i = 0; i < total; ++i) wire.incoming.push_back(static_cast<std::uint8_t>(i % 251));
    uart->service();
    EXPECT_EQ(wire.incoming.size(), 1000u);
    std::size_t read = 0;
    bool inOrder = true;
    while (rd(kLineStatus) & kLsrDataReady) inOrder &= rd(kData) == static_cast<std::uint8_t>(read++ % 251);
    EXPECT_EQ(read, total);
    EXPECT_TRUE(inOrder);
}

// A logged line whose device drops what is left unread (a UART without flow control) is
// read on past the bound, so that nothing is lost unseen in the kernel: the log gets every
// byte, those the program can no longer read marked lost, and the program finds the overrun
// bit set, then the backlog in order. A device that holds its sender back (a pty) keeps
// the rest, and the program reads every byte.
TEST_F(SerialUartTest, ALoggedLineThatWouldDropIsReadOnPastTheBoundAndMarksWhatIsLost) {
    struct Recorder final : LineTap {
        std::vector<std::uint8_t> flags;
        void received(std::uint8_t, Nanos, std::uint8_t f, bool) override { flags.push_back(f); }
        void heldByteRead() override {}
        void heldByteLost() override {}
        void sent(std::uint8_t, Nanos) override {}
    };
    constexpr std::size_t kPast = 1000, kTotal = SerialUart::kReceiveBacklog + kPast;
    for (const bool drops : {true, false}) {
        SCOPED_TRACE(drops ? "drops unread input" : "holds the sender back");
        wire = {};
        wire.levels = {.dtr = true, .rts = true};
        wire.dropsUnread = drops;
        open();
        Recorder tap;
        uart->setLineTap(&tap);
        for (std::size_t i = 0; i < kTotal; ++i) wire.incoming.push_back(static_cast<std::uint8_t>(i % 251));
        uart->service();
        EXPECT_EQ(wire.incoming.size(), drops ? 0u : kPast);
        EXPECT_EQ(tap.flags.size(), drops ? kTotal : SerialUart::kReceiveBacklog);
        EXPECT_EQ(std::count(tap.flags.begin(), tap.flags.end(), line_flags::kOverrunLost), drops ? long(kPast) : 0);
        EXPECT_EQ(tap.flags[SerialUart::kReceiveBacklog - 1], 0);
        EXPECT_EQ((rd(kLineStatus) & kLsrOverrun) != 0, drops);
        std::size_t read = 0;
        bool inOrder = true;
        while (rd(kLineStatus) & kLsrDataReady) inOrder &= rd(kData) == static_cast<std::uint8_t>(read++ % 251);
        EXPECT_EQ(read, drops ? SerialUart::kReceiveBacklog : kTotal);
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(tap.flags.size(), kTotal);
        uart->setLineTap(nullptr);
    }
}

// Reading stopped at the bound, the kernel may drop what comes meanwhile: when reading
// resumes, its count of dropped input tells, and the program finds the overrun bit set
// once, as on the chip. Nothing dropped, or a kernel that does not count: no overrun.
TEST_F(SerialUartTest, InputTheKernelDroppedWhileReadingWaitedShowsAsAnOverrun) {
    const struct {
        const char* name;
        std::optional<std::uint64_t> before, after;
        bool overrun;
    } cases[] = {
        {"dropped", 7, 12, true},
        {"none dropped", 7, 7, false},
        {"not counted", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wire = {};
        wire.levels = {.dtr = true, .rts = true};
        wire.droppedInput = c.before;
        open();
        wire.incoming.assign(SerialUart::kReceiveBacklog + 100, 'x');
        uart->service();  // up to the bound
        EXPECT_EQ(rd(kLineStatus) & kLsrOverrun, 0);
        wire.droppedInput = c.after;
        bool overrun = false;
        std::size_t read = 0;
        for (std::uint8_t lsr; (lsr = rd(kLineStatus)) & kLsrDataReady; ++read) {
            EXPECT_FALSE(overrun && (lsr & kLsrOverrun)) << "shown once";
            overrun |= (lsr & kLsrOverrun) != 0;
            rd(kData);
        }
        EXPECT_EQ(read, SerialUart::kReceiveBacklog + 100);
        EXPECT_EQ(overrun, c.overrun);
    }
}

// Received data may wait unwatched for the screen's next frame only where the device keeps
// it (a tty), little came lately, nobody logs the line and the device is there.
TEST_F(SerialUartTest, InputMayBeHeldOnlyWhileLittleComesAndNobodyWatchesTheLine) {
    struct NoTap final : LineTap {
        void received(std::uint8_t, Nanos, std::uint8_t, bool) override {}
        void heldByteRead() override {}
        void heldByteLost() override {}
        void sent(std::uint8_t, Nanos) override {}
    } tap;
    wire.holdable = true;
    open();
    EXPECT_TRUE(uart->mayHoldInput());
    auto take = [&](std::size_t bytes) {
        wire.incoming.assign(bytes, 'x');
        uart->service();
        while (rd(kLineStatus) & kLsrDataReady) rd(kData);
    };
    take(SerialUart::kLargeTake - 1);
    EXPECT_TRUE(uart->mayHoldInput());
    take(SerialUart::kLargeTake);  // data comes fast: watched for a while
    EXPECT_FALSE(uart->mayHoldInput());
    clock.advance(SerialUart::kUnheldAfterLargeTake - 1);
    EXPECT_FALSE(uart->mayHoldInput());
    clock.advance(1);
    EXPECT_TRUE(uart->mayHoldInput());
    uart->setLineTap(&tap);  // a log needs each byte's time
    EXPECT_FALSE(uart->mayHoldInput());
    uart->setLineTap(nullptr);
    wire.failed = true;
    rd(kModemStatus);
    ASSERT_TRUE(uart->lost());
    EXPECT_FALSE(uart->mayHoldInput());
}

TEST_F(SerialUartTest, ANetworkLikeDeviceIsNeverHeld) {
    open();  // wire.holdable false
    EXPECT_FALSE(uart->mayHoldInput());
}

TEST_F(SerialUartTest, AwayIsADeadLineAndTheDeviceGetsTheRegistersAsTheyStandWhenBack) {
    wire.levels.cts = wire.levels.dsr = true;
    open();
    setDivisor(24, 0x1B);
    wr(kModemControl, kMcrRts);
    rd(kModemStatus);
    wire.incoming = {7};
    EXPECT_TRUE(rd(kLineStatus) & kLsrDataReady);
    wire.failed = true;
    EXPECT_EQ(rd(kModemStatus), kMsrDeltaCts | kMsrDeltaDsr);  // the drop, once
    ASSERT_TRUE(uart->lost());
    EXPECT_EQ(uart->describe(), "fake serial device (away, looking for it)");
    EXPECT_EQ(rd(kModemStatus), 0);
    EXPECT_EQ(rd(kData), 7);  // what came before the loss is still in the receiver
    EXPECT_EQ(rd(kLineStatus), kLsrThrEmpty | kLsrTransmitterEmpty);  // and nothing more comes
    EXPECT_EQ(rd(kLineControl), 0x1B);
    EXPECT_EQ(rd(kModemControl), kMcrRts);
    // The chip's transmitter keeps the line's pace into nothing.
    wr(kData, 'x');
    EXPECT_FALSE(rd(kLineStatus) & kLsrTransmitterEmpty);
    clock.advance(kSecond / 100);
    uart->service();
    EXPECT_EQ(rd(kLineStatus), kLsrThrEmpty | kLsrTransmitterEmpty);
    // Settings changed meanwhile stay in the registers and are what the device gets back.
    setDivisor(48, 0x03);
    wr(kModemControl, kMcrDtr);
    wr(kScratch, 0x5A);
    wire.reopenWorks = false;
    clock.set(kSecond - kSecond / 100 - 1);  // not before a second has passed since the loss
    uart->service();
    EXPECT_EQ(wire.reopens, 0);
    clock.set(kSecond);
    uart->service();
    EXPECT_EQ(wire.reopens, 1);
    EXPECT_TRUE(uart->lost());
    wire.reopenWorks = true;
    clock.advance(kSecond / 2);
    uart->service();
    EXPECT_EQ(wire.reopens, 1);
    clock.advance(kSecond / 2);
    wire.calls.clear();
    uart->service();
    EXPECT_FALSE(uart->lost());
    EXPECT_EQ(uart->describe(), "fake serial device");
    EXPECT_EQ(wire.calls, (std::vector<std::string>{"reopen", "line 2400 8N1", "break off", "modem 1 0"}));
    EXPECT_TRUE(wire.sent.empty());
    EXPECT_EQ(rd(kScratch), 0x5A);
    EXPECT_EQ(rd(kModemStatus), kMsrCts | kMsrDsr | kMsrDeltaCts | kMsrDeltaDsr);
}

TEST_F(SerialUartTest, LoopBackStillWorksWhileTheDeviceIsAway) {
    open();
    wire.failed = true;
    rd(kLineStatus);
    ASSERT_TRUE(uart->lost());
    wr(kModemControl, kMcrLoop | kMcrRts);
    EXPECT_EQ(rd(kModemStatus) & 0xF0, kMsrCts);
    wr(kData, 0x42);
    clock.advance(kSecond / 100);
    EXPECT_TRUE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_EQ(rd(kData), 0x42);
}

TEST_F(SerialUartTest, ADeviceThatCannotComeBackIsNeverLookedFor) {
    wire.comesBack = false;
    open();
    wire.failed = true;
    rd(kLineStatus);
    ASSERT_TRUE(uart->lost());
    for (int second = 0; second < 3; ++second) {
        uart->service();
        EXPECT_EQ(uart->nextChangeAt(), std::nullopt);  // nothing to wake for: the program sleeps
        clock.advance(kSecond);
    }
    EXPECT_EQ(wire.reopens, 0);
}

TEST_F(SerialUartTest, LoopBackReceiverHoldsOneByteAndOverrunsAsTheChipDoes) {
    open();
    wr(kModemControl, kMcrLoop);
    const Nanos frame = 1'041'667;  // 9600 8N1
    for (std::uint8_t b : {1, 2, 3}) {  // sent at the line's pace, never read
        while (!(rd(kLineStatus) & kLsrThrEmpty)) clock.advance(frame / 10);
        wr(kData, b);
    }
    clock.advance(3 * frame);
    const std::uint8_t lsr = rd(kLineStatus);
    EXPECT_EQ(lsr & (kLsrDataReady | kLsrOverrun), kLsrDataReady | kLsrOverrun);
    EXPECT_FALSE(rd(kLineStatus) & kLsrOverrun);  // cleared by reading the LSR
    EXPECT_EQ(rd(kData), 3);  // the newest byte overwrote the older ones
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);
    EXPECT_TRUE(wire.sent.empty());

    // A flood without reading leaves one byte, the newest: no backlog follows it.
    for (int i = 0; i < 100'000; ++i) {
        clock.advance(frame);
        wr(kData, static_cast<std::uint8_t>(i));
    }
    clock.advance(2 * frame);
    EXPECT_TRUE(rd(kLineStatus) & kLsrOverrun);
    EXPECT_EQ(rd(kData), static_cast<std::uint8_t>(99'999));
    clock.advance(10 * frame);
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);
}

TEST_F(SerialUartTest, ResetReturnsToTheRegistersTheDeviceIsFoundWith) {
    wire.line = {2400, 7, true, false, false, false};
    open();
    wr(kScratch, 0x42);
    wr(kInterruptEnable, 0x03);
    wr(kModemControl, kMcrLoop | kMcrOut1);
    wr(kData, 9);
    clock.advance(kSecond);
    wr(kData, 8);  // one in the receiver, one in flight
    wire.incoming = {1, 2};
    uart->reset();
    EXPECT_EQ(rd(kLineControl), 0x1A);
    EXPECT_EQ(rd(kModemControl), 0);  // DTR and RTS as the line has them: LOOP held them low
    EXPECT_EQ(rd(kScratch), 0);
    EXPECT_EQ(rd(kInterruptEnable), 0);
    EXPECT_EQ(rd(kLineStatus), kLsrDataReady | kLsrThrEmpty | kLsrTransmitterEmpty);
    EXPECT_EQ(rd(kData), 1);  // the kernel's bytes are the line's, not the chip's
    EXPECT_EQ(rd(kData), 2);
    // Nothing of the loop-back path outlives the reset: the frame that was in flight and
    // the byte in the receiver never arrive.
    wr(kModemControl, kMcrLoop);
    clock.advance(kSecond);
    EXPECT_FALSE(rd(kLineStatus) & kLsrDataReady);
}

TEST_F(SerialUartTest, AnInterruptedSettingsCallIsMadeAgain) {
    open();
    wire.settingsBusy = 3;
    setDivisor(24, 0x1B);
    wr(kLineControl, 0x5B);
    wr(kModemControl, kMcrRts);
    EXPECT_TRUE(wire.calls.empty());  // each was interrupted: nothing reached the device
    uart->service();
    EXPECT_EQ(wire.calls, (std::vector<std::string>{"line 4800 8E1", "break on", "modem 0 1"}));
    wire.calls.clear();
    uart->service();
    EXPECT_TRUE(wire.calls.empty());  // applied once, not again
}

// What the program's sleep waits for besides the device's descriptor: the virtual
// transmitter's steps, the emulated loop-back frame, the retry of a lost device, the pass
// that shows a loss or a return.
TEST_F(SerialUartTest, NamesEveryChangeNoDescriptorAnnounces) {
    open();
    EXPECT_EQ(uart->nextChangeAt(), std::nullopt);  // received data and modem lines come by wakeFd
    wr(kData, 1);
    EXPECT_EQ(uart->nextChangeAt(), 1'041'666);  // TEMT when the frame has left
    wr(kData, 2);
    EXPECT_EQ(uart->nextChangeAt(), 1'041'666);  // and the held byte moves on then
    clock.set(1'041'666);
    uart->service();  // a held byte moves on without a register read, as on the chip
    EXPECT_EQ(wire.sent, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(uart->nextChangeAt(), 2'083'332);
    clock.set(2'083'332);
    EXPECT_EQ(uart->nextChangeAt(), std::nullopt);

    wr(kModemControl, kMcrLoop);
    wr(kData, 3);
    EXPECT_EQ(uart->nextChangeAt(), clock.now() + 1'041'666);  // the frame reaches the receiver

    clock.set(kSecond);
    wr(kModemControl, 0);
    wire.failed = true;
    rd(kLineStatus);
    ASSERT_TRUE(uart->lost());
    EXPECT_EQ(uart->nextChangeAt(), PortDevice::kPolledDevice);  // a pass to show it is away
    uart->service();
    EXPECT_EQ(uart->nextChangeAt(), kSecond + SerialUart::kRetryInterval);
    clock.set(kSecond + SerialUart::kRetryInterval);
    uart->service();  // back
    ASSERT_FALSE(uart->lost());
    EXPECT_EQ(uart->nextChangeAt(), PortDevice::kPolledDevice);  // and one to show it is back
    uart->service();
    EXPECT_EQ(uart->nextChangeAt(), std::nullopt);
}

TEST_F(SerialUartTest, AByteTheDriverCannotTakeYetIsLookedAtOnEveryTick) {
    open();
    wire.outputPending = true;
    wr(kData, 1);
    clock.advance(kSecond);
    uart->service();
    ASSERT_TRUE(uart->nextChangeAt());
    EXPECT_LE(*uart->nextChangeAt(), clock.now());  // past: the next short tick
    wire.outputPending = false;
    uart->service();
    EXPECT_EQ(wire.sent, std::vector<std::uint8_t>{1});
}

}  // namespace

