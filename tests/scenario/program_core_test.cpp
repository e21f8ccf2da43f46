#include <gtest/gtest.h>

#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// What start-up must leave that the main screen (main_screen_test) does not show: choice
// tables that describe the chip and fit their fields, and each COM's register addresses.

// "1200" is 1200 baud, "19K2" 19200, "115K" 115000 (the name of 115200).
double nominalRate(const std::string& name) {
    const auto k = name.find('K');
    // Padding in a name does no harm: stod skips leading blanks and stops at trailing ones.
    if (k == std::string::npos) return std::stod(name);
    const std::string fraction = name.substr(k + 1);
    return 1000.0 * std::stod(name.substr(0, k) + "." + (fraction.empty() ? "0" : fraction));
}

TEST(ProgramStart, EveryBaudChoiceNamesTheRateItsDivisorGivesInRisingOrder) {
    for (const bool extended : {false, true}) {
        Scenario s;
        s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, ProgramSettings{extended, {}});
        s.run(1);
        const ChoiceTables& t = s.program->tables;
        ASSERT_GT(t.baudCount, 1);
        EXPECT_EQ(t.baudNames[t.baudCount], extended ? "115K" : "9600");
        double previous = 0;
        for (int i = 1; i <= t.baudCount; ++i) {
            const double rate = uart::rateOfDivisor(t.baudDivisors[i]);
            const double named = nominalRate(t.baudNames[i]);
            EXPECT_NEAR(rate, named, named / 100) << t.baudNames[i];
            EXPECT_GT(rate, previous) << t.baudNames[i];
            previous = rate;
        }
    }
}

// A shorter name must blank what a longer one drew: the names of a table are one width.
TEST(ProgramStart, TheNamesOfEachChoiceAreOneWidth) {
    Scenario s;
    s.run(1);
    const ChoiceTables& t = s.program->tables;
    // Both ends are included, since most of these tables start at 1 and the test modes at 0. An
    // empty name fails even if all are empty.
    const auto oneWidth = [](const auto& names, int first, int last) {
        for (int i = first; i <= last; ++i)
            if (names[i].size() != names[first].size() || names[i].empty()) return false;
        return true;
    };
    EXPECT_TRUE(oneWidth(t.baudNames, 1, t.baudCount));
    EXPECT_TRUE(oneWidth(t.wordLengthNames, 1, t.wordLengthCount));
    EXPECT_TRUE(oneWidth(t.stopBitNames, 1, t.stopBitCount));
    EXPECT_TRUE(oneWidth(t.parityNames, 1, t.parityCount));
    EXPECT_TRUE(oneWidth(t.onOffNames, 1, 2));
    EXPECT_TRUE(oneWidth(t.testModeNames, 0, 3));
    EXPECT_TRUE(oneWidth(t.comPortNames, 1, 2));
}

// Goes through the columns by pointer to member. The port table counts COMs from 1 and kComBases
// from 0, hence com - 1; COM1's modem status, for example, is 0x3F8 + 6 = 0x3FE.
TEST(ProgramStart, EachPortAddressIsTheRegisterOfItsCom) {
    Scenario s;
    s.run(1);
    const struct {
        std::uint16_t UartPortRow::*column;
        int offset;
    } columns[] = {
        {&UartPortRow::dataPort, uart::kData},
        {&UartPortRow::divisorLowPort, uart::kDivisorLow},
        {&UartPortRow::divisorHighPort, uart::kDivisorHigh},
        {&UartPortRow::lineControlPort, uart::kLineControl},
        {&UartPortRow::modemControlPort, uart::kModemControl},
        {&UartPortRow::lineStatusPort, uart::kLineStatus},
        {&UartPortRow::modemStatusPort, uart::kModemStatus},
    };
    for (int com = 1; com <= 2; ++com)
        for (const auto& c : columns)
            EXPECT_EQ(s.program->portTable[com].*c.column, kComBases[com - 1] + c.offset) << "COM" << com;
    EXPECT_TRUE(s.console.keyLabelsHidden());
}

TEST(ProgramStart, ArmsTheSevenMainMenuTraps) {
    Scenario s;
    s.run(1);
    for (int key : kMainMenuKeys) {
        EXPECT_TRUE(s.program->keyTraps.trap(key).enabled) << key;
        EXPECT_TRUE(s.program->keyTraps.trap(key).handler) << key;
    }
    EXPECT_FALSE(s.program->keyTraps.trap(keyF4).enabled);
}

TEST(ProgramStart, KeysBeforeTheTrapsAreArmedWaitInTheTypeAhead) {
    Scenario s;
    s.keys.press(s.program->state.menu.curItem == 0 ? down() : down());
    s.run(3);
    // An extended key reads as a zero byte followed by its scan code, 0x50 for Down. The length is
    // given because the zero would otherwise end the string at once.
    EXPECT_EQ(s.keyboard.pollKey(), std::string("\0\x50", 2));
}

TEST(ProgramStart, F4OnTheMainMenuWaitsInTheTypeAhead) {
    Scenario s;
    s.pacer.onPass([&](long pass) {
        if (pass == 2) s.keys.press(f(4));
    });
    s.run(5);
    // One key still queued means that no handler took the press and the menu loop did not read it.
    EXPECT_EQ(s.keyboard.typeAheadSize(), 1u);
}

// Nothing on the main menu reads the type-ahead key by key: a paste larger than it does not
// keep the menu's keys waiting behind it. The keys that fit wait for a data mode, the rest
// are dropped, and Down behind them moves the pointer.
TEST(ProgramStart, APasteOnTheMainMenuLeavesTheMenusKeysWorking) {
    Scenario s;
    s.pacer.onPass([&](long pass) {
        if (pass != 2) return;
        s.keys.type(std::string(Keyboard::kTypeAheadLimit + 100, 'x'));
        s.keys.press(down());
    });
    s.run(5);
    EXPECT_EQ(s.program->state.menu.curItem, 2);
    EXPECT_EQ(s.keyboard.typeAheadSize(), Keyboard::kTypeAheadLimit);
}

}  // namespace
