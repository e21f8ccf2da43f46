#include <gtest/gtest.h>

#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

TEST(ProgramStart, StateAndTablesAfterStartUp) {
    Scenario s;
    s.run(1);
    const ProgramState& st = s.program->state;
    EXPECT_EQ(st.menu.curItem, 1);
    EXPECT_EQ(st.menu.prevItem, 1);
    EXPECT_EQ(st.menu.menuFirstRow, 9);
    EXPECT_EQ(st.menu.itemCount, 10);
    EXPECT_EQ(st.settings.comPort, 1);
    EXPECT_EQ(st.monitor.testMode, 0);
    EXPECT_FALSE(st.monitor.asciiMode);
    EXPECT_TRUE(st.monitor.localEcho);
    EXPECT_EQ(st.monitor.testChar, 32);
    EXPECT_EQ(st.settings.dataReadyMask, 1);
    EXPECT_EQ(st.settings.twoStateCount, 2);
    EXPECT_EQ(st.scope.scopeFirstRow, 1);
    EXPECT_EQ(st.scope.scopeLastRow, 23);
    EXPECT_EQ(st.scope.scopeFirstCol, 7);
    EXPECT_EQ(st.scope.scopeLastCol, 54);
    EXPECT_EQ(st.scope.scopeAsciiCol, 1);
    EXPECT_TRUE(st.scope.asciiDump);
    EXPECT_FALSE(st.exit.quitRequested);

    const ChoiceTables& t = s.program->tables;
    EXPECT_EQ(t.baudCount, 14);
    EXPECT_EQ(t.baudNames[7], "1200");
    EXPECT_EQ(t.baudNames[1], "50  ");
    EXPECT_EQ(t.baudNames[0], "");
    EXPECT_EQ(t.baudDivisors[3], 1047);
    EXPECT_EQ(t.baudDivisors[14], 12);
    EXPECT_EQ(t.wordLengthCount, 4);
    EXPECT_EQ(t.wordLengthNames[4], "8 BIT");
    EXPECT_EQ(t.stopBitCount, 3);
    EXPECT_EQ(t.stopBitNames[2], "1 1/2");
    EXPECT_EQ(t.parityCount, 3);
    EXPECT_EQ(t.parityNames[3], "ODD ");
    EXPECT_EQ(t.onOffNames[1], "ON ");
    EXPECT_EQ(t.testModeNames[0], "OFF     ");
    EXPECT_EQ(t.comPortNames[2], "COM2:");
    for (const auto* names : {&t.baudNames}) {
        for (int i = 1; i <= t.baudCount; ++i) EXPECT_EQ((*names)[i].size(), 4u);
    }

    const UartPortTable& p = s.program->portTable;
    EXPECT_EQ(p[1].dataPort, 0x3F8);
    EXPECT_EQ(p[1].divisorHighPort, 0x3F9);
    EXPECT_EQ(p[1].lineControlPort, 0x3FB);
    EXPECT_EQ(p[1].modemControlPort, 0x3FC);
    EXPECT_EQ(p[1].lineStatusPort, 0x3FD);
    EXPECT_EQ(p[1].modemStatusPort, 0x3FE);
    EXPECT_EQ(p[2].dataPort, 0x2F8);
    EXPECT_EQ(p[2].modemStatusPort, 0x2FE);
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
    EXPECT_EQ(s.keyboard.pollKey(), std::string("\0\x50", 2));
}

TEST(ProgramStart, F4OnTheMainMenuWaitsInTheTypeAhead) {
    Scenario s;
    s.pacer.onPass([&](long pass) {
        if (pass == 2) s.keys.press(f(4));
    });
    s.run(5);
    EXPECT_EQ(s.keyboard.typeAheadSize(), 1u);
}

TEST(FormatHex2, TwoUppercaseDigits) {
    EXPECT_EQ(formatHex2(0), "00");
    EXPECT_EQ(formatHex2(10), "0A");
    EXPECT_EQ(formatHex2(255), "FF");
    EXPECT_EQ(formatHex2(0x1C3), "C3");
}

}  // namespace
