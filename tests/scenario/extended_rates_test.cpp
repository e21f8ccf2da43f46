#include <gtest/gtest.h>

#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// Builds the log entry expected for a write; the leading `true` is what tells a write from a read.
PortAccess w(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }

// A scenario whose program was built with --rates extended, stopped after its first pass.
struct ExtendedRates : ::testing::Test {
    Scenario s;
    Program* p = nullptr;
    void SetUp() override {
        s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, ProgramSettings{true, {}});
        p = s.program.get();
        s.run(1);
    }
    void step(int direction) {
        p->state.menu.curItem = 2;
        direction < 0 ? p->onKeyLeft() : p->onKeyRight();
    }
};

TEST(StoredBaudTable, DefaultTableIsTheFourteenRatesUpTo9600) {
    Scenario s;
    s.run(1);
    const ChoiceTables& t = s.program->tables;
    EXPECT_EQ(t.baudCount, 14);
    EXPECT_EQ(t.baudNames[14], "9600");
    EXPECT_EQ(t.baudNames[15], "");  // nothing past the count
    EXPECT_EQ(t.baudDivisors[14], 12);
}

TEST_F(ExtendedRates, TableGoesOnAfter9600WithFourCharacterNames) {
    const ChoiceTables& t = p->tables;
    ASSERT_EQ(t.baudCount, 18);
    EXPECT_EQ(t.baudNames[0], "");
    EXPECT_EQ(t.baudNames[1], "50  ");
    EXPECT_EQ(t.baudNames[14], "9600");
    const char* names[] = {"19K2", "38K4", "57K6", "115K"};
    const int divisors[] = {6, 3, 2, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t.baudNames[15 + i], names[i]);
        EXPECT_EQ(t.baudDivisors[15 + i], divisors[i]);
    }
    // Names are written over the old value without clearing it, so all need one width: a bare "50"
    // drawn over "9600" would read "5000".
    for (int i = 1; i <= t.baudCount; ++i) EXPECT_EQ(t.baudNames[i].size(), 4u) << i;
}

TEST_F(ExtendedRates, StepsThroughTheHighRatesAndWrapsAtTheirEnd) {
    struct Case {
        int fromDivisor, step;
        const char* shown;
        int divisor;
    };
    const Case cases[] = {
        {12, +1, "19K2", 6}, {6, +1, "38K4", 3},  {3, +1, "57K6", 2},     {2, +1, "115K", 1},
        {1, +1, "50  ", 2304}, {2304, -1, "115K", 1}, {6, -1, "9600", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        s.setDivisor(0x3F8, c.fromDivisor);
        // The refresh must come before the log position is taken: it sets the index from the
        // divisor just poked, and its own port accesses would otherwise be counted below.
        p->refreshAllSettings();
        const std::size_t m = s.log.size();
        step(c.step);
        const std::vector<PortAccess> log(s.log.begin() + m, s.log.end());
        // A step reads the LCR, switches the latch in, writes the low and the high byte, then
        // restores the LCR. Entries 2 and 3 are therefore the divisor: 2304 goes out as 0x00 and
        // 0x09.
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[2], w(0x3F8, c.divisor & 0xFF));
        EXPECT_EQ(log[3], w(0x3F9, c.divisor >> 8));
        EXPECT_EQ(s.text(10, 28, 4), c.shown);
        EXPECT_EQ(s.com1.format().divisor, c.divisor);
    }
}

TEST_F(ExtendedRates, DeviceFoundAt115200ShowsItAndSteps) {
    s.setDivisor(0x3F8, 1);
    p->refreshAllSettings();
    EXPECT_EQ(s.text(10, 28, 4), "115K");
    EXPECT_EQ(p->state.settings.baudIndex, 18);
    step(-1);
    EXPECT_EQ(s.text(10, 28, 4), "57K6");
    EXPECT_EQ(s.com1.format().divisor, 2);
}

TEST(StoredBaudTable, WithoutTheOptionA115200DeviceCannotBeStepped) {
    Scenario s;
    s.run(1);
    // Divisor 1 matches none of the 14 entries, so the read-back leaves the index at 0. The key
    // press then finds 0, takes the read-back branch again instead of stepping, and the divisor
    // stays as it was.
    s.setDivisor(0x3F8, 1);
    s.program->refreshAllSettings();
    s.program->state.menu.curItem = 2;
    s.program->onKeyRight();
    EXPECT_EQ(s.program->state.settings.baudIndex, 0);
    EXPECT_EQ(s.com1.format().divisor, 1);
}

}  // namespace
