// A port on a UART clock other than the PC's: the menu's baud table holds the rates that
// clock makes, each step writes the clock's divisor, each port keeps its own table, and F5
// finds a far end at a rate the PC clock cannot make.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "devices/sim_peers.h"
#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

PortAccess w(std::uint16_t port, std::uint8_t value) { return {true, port, value}; }

ProgramSettings clocks(std::uint32_t com1, std::uint32_t com2, unsigned com1Start = 0) {
    ProgramSettings settings;
    settings.uartClock = {0, com1, com2};
    settings.startRate = {0, com1Start, 0};
    return settings;
}

// A scenario whose program has the given settings, stopped after its first pass.
struct ClockScenario : Scenario {
    explicit ClockScenario(ProgramSettings settings) {
        program = std::make_unique<Program>(console, keyboard, ports, pacer, settings);
        run(1);
    }
    std::vector<std::string> names() const {
        const ChoiceTables& t = program->tables;
        return {t.baudNames.begin() + 1, t.baudNames.begin() + 1 + t.baudCount};
    }
    std::vector<int> divisors() const {
        const ChoiceTables& t = program->tables;
        return {t.baudDivisors.begin() + 1, t.baudDivisors.begin() + 1 + t.baudCount};
    }
};

TEST(UartClock, EachClocksTableHoldsTheRatesItMakesFromTheSlowest) {
    struct Case {
        const char* clock;
        std::uint32_t hz;
        unsigned start;
        std::vector<std::string> names;
        std::vector<int> divisors;
    };
    const Case cases[] = {
        {"14.7456 MHz", 14'745'600, 0,
         {"50  ", "75  ", "110 ", "150 ", "300 ", "600 ", "1200", "1800", "2000", "2400", "3600", "4800", "7200", "9600",
          "19K2", "38K4", "57K6", "115K", "230K", "460K", "921K"},
         {18432, 12288, 8378, 6144, 3072, 1536, 768, 512, 461, 384, 256, 192, 128, 96, 48, 24, 16, 8, 4, 2, 1}},
        // 50 and 75 baud need divisors beyond the program's 16-bit numbers; 9600 is 9585.
        {"48 MHz", 48'000'000, 0,
         {"110 ", "150 ", "300 ", "600 ", "1200", "1800", "2000", "2400", "3600", "4800", "7200", "9600", "19K2", "38K4",
          "57K6", "115K", "230K", "500K", "1M  ", "1M5 ", "3M  "},
         {27273, 20000, 10000, 5000, 2500, 1667, 1500, 1250, 833, 625, 417, 313, 156, 78, 52, 26, 13, 6, 3, 2, 1}},
        // 16 x a start rate: its own top, and the start rate kept where no name has it.
        {"32 MHz, started at 2000000", 32'000'000, 2'000'000,
         {"75  ", "110 ", "150 ", "300 ", "600 ", "1200", "1800", "2000", "2400", "3600", "4800", "7200", "9600", "19K2",
          "38K4", "57K6", "500K", "1M  ", "2M  "},
         {26667, 18182, 13333, 6667, 3333, 1667, 1111, 1000, 833, 556, 417, 278, 208, 104, 52, 35, 4, 2, 1}},
        // The highest clock: its top rate, 12.5 Mbaud at divisor 1, named to its decimal.
        {"200 MHz", 200'000'000, 0,
         {"600 ", "1200", "1800", "2000", "2400", "3600", "4800", "7200", "9600", "19K2", "38K4", "57K6", "115K", "230K",
          "460K", "500K", "2M5 ", "12M5"},
         {20833, 10417, 6944, 6250, 5208, 3472, 2604, 1736, 1302, 651, 326, 217, 109, 54, 27, 25, 5, 1}},
        {"48 MHz, started at 750000", 48'000'000, 750'000,
         {"110 ", "150 ", "300 ", "600 ", "1200", "1800", "2000", "2400", "3600", "4800", "7200", "9600", "19K2", "38K4",
          "57K6", "115K", "230K", "500K", "750K", "1M  ", "1M5 ", "3M  "},
         {27273, 20000, 10000, 5000, 2500, 1667, 1500, 1250, 833, 625, 417, 313, 156, 78, 52, 26, 13, 6, 4, 3, 2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        ClockScenario s(clocks(c.hz, uart::kPcClock, c.start));
        EXPECT_EQ(s.names(), c.names);
        EXPECT_EQ(s.divisors(), c.divisors);
    }
}

// Right and Left step through the clock's table and write its divisors, wrapping at both ends.
TEST(UartClock, StepsWriteTheClocksDivisors) {
    ClockScenario s(clocks(14'745'600, uart::kPcClock));
    struct Case {
        int fromDivisor, step;
        const char* shown;
        int divisor;
    };
    const Case cases[] = {
        {96, +1, "19K2", 48}, {2, +1, "921K", 1}, {1, +1, "50  ", 18432}, {18432, -1, "921K", 1}, {8, -1, "57K6", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        s.setDivisor(kCom1Base, c.fromDivisor);
        s.program->refreshAllSettings();
        const std::size_t before = s.log.size();
        s.program->state.menu.curItem = 2;
        c.step < 0 ? s.program->onKeyLeft() : s.program->onKeyRight();
        const std::vector<PortAccess> log(s.log.begin() + static_cast<long>(before), s.log.end());
        ASSERT_EQ(log.size(), 5u);
        EXPECT_EQ(log[1], w(kCom1Base + 3, 0x80));
        EXPECT_EQ(log[2], w(kCom1Base, c.divisor & 0xFF));
        EXPECT_EQ(log[3], w(kCom1Base + 1, c.divisor >> 8));
        EXPECT_EQ(s.text(10, 28, 4), c.shown);
    }
}

// Each port reads its divisor by its own clock's table: divisor 1 is 921K on COM1 and 115K
// on COM2, and a change of port takes the other table.
TEST(UartClock, EachPortHasItsOwnTable) {
    ClockScenario s(clocks(14'745'600, uart::kPcClock));
    s.setDivisor(kCom1Base, 1);
    s.setDivisor(kCom2Base, 12);
    s.program->refreshAllSettings();
    EXPECT_EQ(s.text(10, 28, 4), "921K");
    EXPECT_EQ(s.program->tables.baudCount, 21);
    s.program->state.menu.curItem = 1;
    s.program->onKeyRight();  // COM2: the PC's 14 rates
    EXPECT_EQ(s.text(9, 28, 5), "COM2:");
    EXPECT_EQ(s.text(10, 28, 4), "9600");
    EXPECT_EQ(s.program->tables.baudCount, 14);
    s.program->onKeyRight();
    EXPECT_EQ(s.text(10, 28, 4), "921K");
}

// A talker at 921600 8N1 on a chip with a 14.7456 MHz clock: F5 finds it from the table.
TEST(UartClock, FindsATalkerAt921600) {
    Scenario s;
    SimUart fast(s.clock, 14'745'600);
    SimTalker talker(PeerSettings{921600, 0x03});
    fast.connect(&talker);
    s.bus.attach(kCom1Base, &fast);
    s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, clocks(14'745'600, uart::kPcClock));
    const auto done = [&s] { return s.pacer.passes() > 3 && s.text(24, 1, 5) == "COM1:"; };
    s.pressAt(2, f(5));
    s.keys.when(done, {});
    long endedAt = 0;
    s.pacer.onPass([&](long pass) {
        if (!endedAt && pass > 3 && done()) endedAt = pass;
    });
    s.run(60000);
    ASSERT_GT(endedAt, 0) << s.console.rowText(24) << s.pacer.passes();
    EXPECT_EQ(s.text(10, 28, 4) + " " + s.text(11, 28, 5) + " " + s.text(12, 28, 4), "921K 8 BIT NONE");
    EXPECT_EQ(s.text(24, 1, 20), "COM1: 921K 8N1, 100%") << s.console.rowText(24);
    EXPECT_LE(endedAt, 10000);
    EXPECT_EQ(fast.format().divisor, 1);
}

}  // namespace
