/*
 * Checks how the main menu's fields and the modem status panel follow the registers of two
 * simulated UARTs, and which port accesses a change of setting makes. The Settings tests stop the
 * loop after one pass, put values into the registers, call refreshAllSettings so that the program
 * reads them, and then step a field directly. Results are read from the screen, from the registers
 * and from the log of port accesses, where the order counts as much as the values. The Panel tests
 * watch the status cells, either pass by pass or after single calls of pollModemStatus.
 */
#include <gtest/gtest.h>

#include "devices/no_uart.h"
#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// Expected log entries: w for a write, r for a read with the value it returned.
PortAccess w(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }
PortAccess r(std::uint16_t port, std::uint8_t value) { return {false, port, value}; }

// A program started on the simulated ports, with its loop stopped after the first pass so
// that a test can call routines directly and read the screen and the port log.
struct Settings : ::testing::Test {
    Scenario s;
    // Refers into s, so it has to be declared after it: members are initialised in the order of
    // declaration.
    Program& p = *s.program;
    void SetUp() override { s.run(1); }
    std::size_t mark() const { return s.log.size(); }
    // Copies the accesses logged after mark() was taken, so that later ones do not change what a
    // test compares.
    std::vector<PortAccess> since(std::size_t m) const { return {s.log.begin() + m, s.log.end()}; }
    // Points the menu at an item and presses Left or Right; only the sign of step counts. Items 1
    // to 8 are port, baud rate, word length, parity, stop bits, DTR, RTS and loop.
    void on(int item, int step) {
        p.state.menu.curItem = static_cast<std::int16_t>(item);
        step < 0 ? p.onKeyLeft() : p.onKeyRight();
    }
    std::uint8_t com1(int offset) { return s.bus.read(0x3F8 + offset); }
};

TEST_F(Settings, BaudRightFrom2400To3600WritesTheLatchInOrder) {
    s.setDivisor(0x3F8, 48);
    p.refreshAllSettings();
    EXPECT_EQ(s.text(10, 28, 4), "2400");
    const auto m = mark();
    on(2, +1);
    // Bit 7 of the line control register (0x3FB) switches the divisor latch in at 0x3F8 and 0x3F9.
    // The old value is read first and written back last, because until then 0x3F8 is not the data
    // register. 3600 baud is 115200 / 32, so the low byte is 0x20.
    EXPECT_EQ(since(m), (std::vector<PortAccess>{r(0x3FB, 0x03), w(0x3FB, 0x80), w(0x3F8, 0x20), w(0x3F9, 0x00),
                                                 w(0x3FB, 0x03)}));
    EXPECT_EQ(s.text(10, 28, 4), "3600");
    EXPECT_EQ(s.com1.format().divisor, 32);
}

TEST_F(Settings, BaudTableEntriesAndWrapAround) {
    struct Case {
        int fromDivisor, step;
        const char* shown;
        std::uint8_t low, high;
    };
    // Divisors are 115200 / rate, rounded: 2000 baud gives 57.6, hence 58 (0x3A), and 110 gives
    // 1047 (0x0417). The table ends at 50 and 9600, and a step past either end goes to the other.
    const Case cases[] = {
        {384, -1, "150 ", 0x00, 0x03}, {192, -1, "300 ", 0x80, 0x01}, {768, -1, "110 ", 0x17, 0x04},
        {2304, -1, "9600", 0x0C, 0x00}, {12, +1, "50  ", 0x00, 0x09}, {64, +1, "2000", 0x3A, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        s.setDivisor(0x3F8, c.fromDivisor);
        p.refreshAllSettings();
        const auto m = mark();
        on(2, c.step);
        const auto log = since(m);
        ASSERT_EQ(log.size(), 5u);
        // Entries 0 and 1 read the line control register and open the latch; 2 and 3 are the low
        // and high divisor bytes, and 4 closes it.
        EXPECT_EQ(log[2], w(0x3F8, c.low));
        EXPECT_EQ(log[3], w(0x3F9, c.high));
        EXPECT_EQ(s.text(10, 28, 4), c.shown);
    }
}

TEST_F(Settings, UnknownDivisorLeavesTheFieldAndLeftOrRightOnlyReadAgain) {
    // None of these is in the rate table, although 1 is a valid divisor and 13 lies right beside
    // the 12 of 9600.
    for (int divisor : {0, 1, 13, 0xFFFF}) {
        SCOPED_TRACE(divisor);
        s.setDivisor(0x3F8, 12);
        p.refreshAllSettings();
        s.setDivisor(0x3F8, divisor);
        p.refreshAllSettings();
        // Index 0 stands for an unknown rate. There is no entry to step from, so Right reads the
        // latch again instead of writing a divisor.
        EXPECT_EQ(p.state.settings.baudIndex, 0);
        EXPECT_EQ(s.text(10, 28, 4), "9600");  // as it was before
        const auto m = mark();
        on(2, +1);
        EXPECT_EQ(since(m), (std::vector<PortAccess>{r(0x3FB, 0x03), w(0x3FB, 0x80), r(0x3F8, divisor & 0xFF),
                                                     r(0x3F9, divisor >> 8), w(0x3FB, 0x03)}));
        EXPECT_EQ(p.state.settings.baudIndex, 0);
    }
}

TEST_F(Settings, BaudChangeClearsBreakOnlyForTheLatchWindow) {
    // 0x43 is 8 data bits, no parity, with the break bit (bit 6) set. Opening the latch writes
    // 0x80 alone, and the write that closes it must bring the break back.
    s.poke(0x3FB, 0x43);
    p.refreshAllSettings();
    const auto m = mark();
    on(2, +1);
    const auto log = since(m);
    EXPECT_EQ(log[1], w(0x3FB, 0x80));
    EXPECT_EQ(log.back(), w(0x3FB, 0x43));
}

TEST_F(Settings, NoCheckPointWhileTheDivisorLatchIsSwitchedIn) {
    s.setDivisor(0x3F8, 48);
    p.refreshAllSettings();
    // The key source is asked for input at every check point: note the last port access then.
    std::vector<PortAccess> seenAt;
    // The condition returns false every time, so it never types anything and goes on being asked
    // at every check point.
    s.keys.when([&] {
        if (!s.log.empty()) seenAt.push_back(s.log.back());
        return false;
    }, {});
    for (int step : {+1, -1}) {
        // Index 0 makes the first step take the read-back path and leaves a known rate, so the
        // second step takes the path that writes a divisor.
        p.state.settings.baudIndex = 0;  // the read-back path too
        on(2, step);
        on(2, step);
    }
    // Without any check point the loop below would pass without having compared anything.
    ASSERT_FALSE(seenAt.empty());
    for (const auto& a : seenAt) {
        EXPECT_FALSE(a == w(0x3FB, 0x80));
        // With the latch switched in, code run from a check point that used 0x3F8 would reach the
        // divisor and not the data.
        EXPECT_FALSE(a.port == 0x3F8 || a.port == 0x3F9) << "check point inside the latch window";
    }
}

TEST_F(Settings, LcrReadBack) {
    struct Case {
        std::uint8_t lcr;
        const char *word, *parity, *stop;
    };
    // Bits 0-1 give the word length, bit 2 the stop bits, bit 3 turns parity on and bit 4 makes it
    // even. 0x10 has bit 4 without bit 3 and so reads NONE; 0x04 means 1 1/2 stop bits because the
    // word has 5 bits; in 0x39 bit 5 is ignored.
    const Case cases[] = {
        {0x03, "8 BIT", "NONE", "1    "}, {0x1A, "7 BIT", "EVEN", "1    "}, {0x0F, "8 BIT", "ODD ", "2    "},
        {0x04, "5 BIT", "NONE", "1 1/2"}, {0x10, "5 BIT", "NONE", "1    "}, {0x39, "6 BIT", "EVEN", "1    "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.lcr));
        s.poke(0x3FB, c.lcr);
        p.refreshAllSettings();
        EXPECT_EQ(s.text(11, 28, 5), c.word);
        EXPECT_EQ(s.text(12, 28, 4), c.parity);
        EXPECT_EQ(s.text(13, 28, 5), c.stop);
        EXPECT_EQ(com1(3), c.lcr);  // read-back changes nothing
    }
}

TEST_F(Settings, LcrWritesKeepTheOtherBits) {
    struct Case {
        std::uint8_t lcr;
        int item, step;
        std::uint8_t written;
        const char* shown;
    };
    const Case cases[] = {
        {0x63, 3, +1, 0x60, "5 BIT"},  // 8 -> 5 wraps, stick parity and break kept
        {0x40, 3, -1, 0x43, "8 BIT"},  // 5 -> 8 wraps
        {0x1B, 4, +1, 0x0B, "ODD "},   // EVEN -> ODD clears bit 4, keeps bit 3
        {0x0B, 4, +1, 0x03, "NONE"},   // ODD -> NONE clears both
        {0x03, 4, -1, 0x0B, "ODD "},   // NONE -> ODD wraps
        {0x23, 4, +1, 0x3B, "EVEN"},   // stick parity neither read nor changed
        {0x03, 5, +1, 0x07, "1 1/2"},  // 8-bit words: bit 2 set, shown as stepped
        {0x07, 5, +1, 0x03, "1    "},  // 2 -> 1 wraps
        {0x03, 5, -1, 0x07, "2    "},  // 1 -> 2 wraps
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " " + c.shown);
        s.poke(0x3FB, c.lcr);
        p.refreshAllSettings();
        on(c.item, c.step);
        EXPECT_EQ(com1(3), c.written);
        // Items 3, 4 and 5 are on rows 11, 12 and 13.
        EXPECT_EQ(s.text(10 + c.item - 2, 28, static_cast<int>(std::string(c.shown).size())), c.shown);
    }
}

// The field has three choices but the register one bit: "1 1/2" and "2" both set bit 2. The second
// step therefore changes the screen and not the byte, and a read-back with 8-bit words shows "2".
TEST_F(Settings, StopBitsSteppedTwiceWriteTheSameByteAndReadBackFitsTheWordLength) {
    on(5, +1);
    EXPECT_EQ(com1(3), 0x07);
    const auto m = mark();
    on(5, +1);
    EXPECT_EQ(since(m).back(), w(0x3FB, 0x07));
    EXPECT_EQ(s.text(13, 28, 5), "2    ");
    on(1, +1);  // to COM2 and back: the field is read again
    on(1, +1);
    EXPECT_EQ(s.text(13, 28, 5), "2    ");
    on(5, +1);
    on(3, -1);  // word length 7: the stop-bits field is not redrawn
    EXPECT_EQ(s.text(13, 28, 5), "1    ");
}

TEST_F(Settings, ModemControlBits) {
    // 0x0B is DTR (bit 0), RTS (bit 1) and OUT2 (bit 3); the loop is bit 4. These fields have two
    // values, so Left and Right both flip them.
    s.poke(0x3FC, 0x0B);
    p.refreshAllSettings();
    EXPECT_EQ(s.text(14, 28, 3), "HI ");
    EXPECT_EQ(s.text(15, 28, 3), "HI ");
    EXPECT_EQ(s.text(16, 28, 3), "OFF");
    on(8, +1);
    EXPECT_EQ(com1(4), 0x1B);
    EXPECT_EQ(s.text(16, 28, 3), "ON ");
    on(6, +1);
    EXPECT_EQ(com1(4), 0x1A);
    EXPECT_EQ(s.text(14, 28, 3), "LOW");
    on(6, -1);
    EXPECT_EQ(com1(4), 0x1B);
    EXPECT_EQ(s.text(14, 28, 3), "HI ");
    on(7, -1);
    EXPECT_EQ(com1(4), 0x19);
    EXPECT_EQ(s.text(15, 28, 3), "LOW");
    on(8, -1);
    EXPECT_EQ(com1(4), 0x09);  // OUT2 (bit 3) kept throughout
    s.poke(0x3FC, 0xE4);        // OUT1 and the upper bits
    p.refreshAllSettings();
    on(6, +1);
    on(7, +1);
    on(8, +1);
    // 0xE4 plus bits 0, 1 and 4 gives 0xF7: the bits that have no field are kept.
    EXPECT_EQ(com1(4), 0xF7);
}

TEST_F(Settings, PortChangeWritesNothingAndShowsTheOtherPortsSettings) {
    s.poke(0x2FB, 0x1A);
    s.setDivisor(0x2F8, 96);
    s.poke(0x2FC, 0x01);
    const auto m = mark();
    on(1, -1);
    // The divisor can be read only with the latch switched in, so showing the other port still
    // takes two writes to its line control register, the second restoring 0x1A.
    for (const auto& a : since(m)) {
        if (!a.write) continue;
        EXPECT_EQ(a.port, 0x2FB);  // only the LCR writes of the baud-rate read-back
    }
    EXPECT_EQ(s.text(9, 28, 5), "COM2:");
    EXPECT_EQ(s.text(10, 28, 4), "1200");
    EXPECT_EQ(s.text(11, 28, 5), "7 BIT");
    EXPECT_EQ(s.text(12, 28, 4), "EVEN");
    EXPECT_EQ(s.text(14, 28, 3), "HI ");
    EXPECT_EQ(s.bus.read(0x2FB), 0x1A);
    on(1, +1);
    EXPECT_EQ(s.text(9, 28, 5), "COM1:");
    EXPECT_EQ(s.text(10, 28, 4), "9600");
}

TEST_F(Settings, PortChangeKeepsThePreviousRateWhenTheNewDivisorIsUnknown) {
    // 7 is not in the rate table, so the text left by COM1 stays.
    s.setDivisor(0x2F8, 7);
    on(1, +1);
    EXPECT_EQ(s.text(10, 28, 4), "9600");
}

TEST_F(Settings, PortChangeWithTestModeOffLeavesTheMonitorRows) {
    s.console.setCursor(20, 1);
    s.console.writeText("marker");
    on(1, +1);
    EXPECT_EQ(s.text(20, 1, 6), "marker");
}

TEST_F(Settings, PortChangeWithATestModeOnBlanksTheMonitorFields) {
    p.state.monitor.testMode = 1;
    p.state.monitor.recvCol = 5;
    p.state.monitor.xmitCol = 9;
    for (int row : {20, 21}) {
        s.console.setCursor(row, 1);
        s.console.writeText(std::string(80, 'x'));
    }
    on(1, +1);
    for (int row : {20, 21}) {
        // The fields are the 30 cells from column 7 and from column 48. The x's around them must
        // survive, since a port change clears the data and not the labels.
        EXPECT_EQ(s.text(row, 1, 6), "xxxxxx");
        EXPECT_EQ(s.text(row, 7, 30), std::string(30, ' '));
        EXPECT_EQ(s.text(row, 37, 11), std::string(11, 'x'));
        EXPECT_EQ(s.text(row, 48, 30), std::string(30, ' '));
        EXPECT_EQ(s.text(row, 78, 3), "xxx");
    }
    EXPECT_EQ(p.state.monitor.recvCol, 0);
    EXPECT_EQ(p.state.monitor.xmitCol, 0);
    EXPECT_EQ(p.state.monitor.testMode, 1);
    EXPECT_EQ(s.text(17, 28, 8), "MANUAL  ");
}

// Modem status panel, on the loop-back plug of COM1 and the test line of COM2.
struct Panel : ::testing::Test {
    Scenario s;
    std::vector<std::string> byPass;  // the eight cells after each pass
    std::string cells() const {
        std::string out;
        // One letter a cell, H for "HI ": first the levels CTS, DSR, RI and DCD, then their four
        // deltas in the same order.
        for (int row : {10, 11, 12, 13, 15, 16, 17, 18}) out += s.text(row, 64, 3) == "HI " ? 'H' : 'L';
        return out;
    }
    void record() {
        s.pacer.onPass([this](long) { byPass.push_back(cells()); });
    }
};

TEST_F(Panel, DtrAndRtsThroughTheLoopbackPlugShowOnTheLevelsAndForOnePassOnTheDeltas) {
    s.pressAt(2, down());
    // With the press at pass 2 this makes five steps down, from item 1 to item 6.
    for (int i = 0; i < 4; ++i) s.pressAt(3 + i, down());  // to DTR
    s.pressAt(10, right());
    s.pressAt(20, down());
    s.pressAt(22, right());  // RTS
    record();
    s.run(30);
    // Passes are recorded at the top of the next pass: byPass[k] is the screen after pass k.
    EXPECT_EQ(byPass[9], "LLLLLLLL");
    EXPECT_EQ(byPass[10], "LHLHLHLH");  // DSR and DCD up, their deltas for this pass
    // Reading the modem status register clears its delta bits, so the deltas fall back one pass
    // later while the levels stay.
    EXPECT_EQ(byPass[11], "LHLHLLLL");
    EXPECT_EQ(byPass[22], "HHLHHLLL");
    EXPECT_EQ(byPass[23], "HHLHLLLL");
}

TEST_F(Panel, InternalLoopbackFeedsRtsToCtsAndDtrToDsr) {
    s.run(1);
    Program& p = *s.program;
    p.state.menu.curItem = 8;
    p.onKeyRight();  // LOOP ON
    p.state.menu.curItem = 6;
    p.onKeyRight();  // DTR HI
    p.pollModemStatus();
    // Inside the chip DTR feeds DSR alone, so DCD stays low here, unlike with the plug.
    EXPECT_EQ(cells(), "LHLLLHLL");
    p.pollModemStatus();
    EXPECT_EQ(cells(), "LHLLLLLL");
    p.state.menu.curItem = 7;
    p.onKeyRight();  // RTS HI
    p.pollModemStatus();
    EXPECT_EQ(cells(), "HHLLHLLL");
}

TEST_F(Panel, UnchangedStatusDrawsNothingAndTouchesNoTrap) {
    s.run(3);
    Program& p = *s.program;
    const auto version = s.console.version();
    // Held as a marker: a poll that went on to draw would release the keys, and F1 would no longer
    // be held.
    p.holdKey(keyF1);
    p.pollModemStatus();
    EXPECT_EQ(s.console.version(), version);
    EXPECT_TRUE(p.keyTraps.trap(keyF1).held);
}

TEST_F(Panel, AllOnesIsDrawnOnce) {
    NoUart none;
    s.bus.attach(0x3F8, &none);
    s.run(2);
    EXPECT_EQ(cells(), "HHHHHHHH");
    // The delta bits of an absent UART never clear, but the byte is the same at every poll, so
    // after the first drawing nothing is drawn again.
    const auto version = s.console.version();
    s.program->pollModemStatus();
    s.program->pollModemStatus();
    EXPECT_EQ(s.console.version(), version);
}

TEST_F(Panel, RefreshForcesARedrawAndAPortChangeShowsTheNewPortsDeltas) {
    s.run(2);
    Program& p = *s.program;
    // RI goes up and down again before COM2 is selected. The chip keeps the trailing edge until
    // its status is read, so the first poll after the change still shows it.
    s.line2.setInputs(s.com2, {.cts = true, .ri = true});
    s.line2.setInputs(s.com2, {.cts = true, .ri = false});
    p.state.menu.curItem = 1;
    p.onKeyRight();
    // No status byte (0 to 255) equals -2, so the next poll has to draw all the cells.
    EXPECT_EQ(p.state.panel.lastModemStatus, -2);
    p.pollModemStatus();
    EXPECT_EQ(cells(), "HLLLHLHL");  // CTS, its delta, and the trailing edge of RI
    p.pollModemStatus();
    EXPECT_EQ(cells(), "HLLLLLLL");
    // Same byte as shown, but a refresh still redraws every cell.
    s.console.setCursor(10, 64);
    s.console.writeText("???");
    p.refreshAllSettings();
    p.pollModemStatus();
    EXPECT_EQ(s.text(10, 64, 3), "HI ");
}

}  // namespace
