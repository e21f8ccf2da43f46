// The order of work in a main-loop pass and the key traps around the panel redraw: checks
// that look at the moment something happens, not only at the end state.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

constexpr std::uint16_t kCom1Msr = kCom1Base + uart::kModemStatus;
constexpr std::uint16_t kCom1Mcr = kCom1Base + uart::kModemControl;

// What happened after Return answered the exit prompt: the port accesses.
struct AfterReturn {
    std::vector<PortAccess> accesses;
};

// Runs a program to its end through the exit prompt; `testMode` is set once the screen
// stands, so that the main loop runs its test step in every pass.
AfterReturn quitThroughThePrompt(std::int16_t testMode) {
    Scenario s;
    s.pacer.onPass([&](long pass) {
        if (pass == 2) s.program->state.monitor.testMode = testMode;
    });
    s.pressAt(3, up());     // item 10, "Exit to DOS"
    s.pressAt(5, right());  // asks at the next pass
    std::size_t logAtReturn = 0;
    bool answered = false;
    s.keys.when([&] {
        if (s.text(22, 12, 9) != "Touch the") return false;
        logAtReturn = s.log.size();
        answered = true;
        return true;
    }, {enter()});
    EXPECT_TRUE(s.run(100)) << "the program did not end";
    EXPECT_TRUE(answered);
    EXPECT_EQ(s.program->state.monitor.testMode, testMode);
    return {{s.log.begin() + static_cast<std::ptrdiff_t>(logAtReturn), s.log.end()}};
}

TEST(QuitPass, TheModemStatusIsPolledOnceMoreAfterReturn) {
    const AfterReturn after = quitThroughThePrompt(0);
    const auto msrReads = std::count_if(after.accesses.begin(), after.accesses.end(), [](const PortAccess& a) {
        return !a.write && a.port == kCom1Msr;
    });
    EXPECT_EQ(msrReads, 1) << "the pass that answers the prompt ends with its modem-status poll";
}

TEST(QuitPass, TheTestStepRunsOnceMoreAfterReturn) {
    // With AUTO REP on, the pass that sets quitRequested still sends one more byte.
    const AfterReturn after = quitThroughThePrompt(3);
    const auto dataWrites = std::count_if(after.accesses.begin(), after.accesses.end(), [](const PortAccess& a) {
        return a.write && a.port == kCom1Base;
    });
    EXPECT_EQ(dataWrites, 1) << "the pass that answers the prompt still runs its test step";
}

TEST(PanelRedraw, AKeyPressedWhileThePanelIsDrawnRunsAfterTheLastCell) {
    Scenario s;
    // DTR through the loop-back plug raises DSR and DCD: a new MSR byte with DSR HI on row 11
    // and the delta of DCD HI on row 18, the last cell drawn.
    s.pacer.onPass([&](long pass) {
        if (pass == 3) s.poke(kCom1Mcr, 0x01);
    });
    bool pressed = false;
    s.keys.when([&] {
        pressed = s.text(11, 64, 3) == "HI " && s.text(18, 64, 3) == "LOW";
        return pressed;
    }, {down()});
    bool panelDone = false;
    bool handlerRanMidRedraw = false;
    s.keys.when([&] {  // watches every check point from the press until the last cell is drawn
        if (!pressed || panelDone) return false;
        if (s.text(18, 64, 3) == "HI ") panelDone = true;
        else if (s.program->state.menu.curItem != 1) handlerRanMidRedraw = true;
        return false;
    }, {});
    s.run(6);
    ASSERT_TRUE(panelDone) << "the MSR change never reached the panel";
    EXPECT_FALSE(handlerRanMidRedraw) << "the Down handler ran between two cells of the panel";
    EXPECT_EQ(s.program->state.menu.curItem, 2) << "the press made during the redraw is delivered after it";
    for (int key : kMainMenuKeys) {
        EXPECT_TRUE(s.program->keyTraps.trap(key).enabled) << key;
        EXPECT_FALSE(s.program->keyTraps.trap(key).held) << key;
    }
}

}  // namespace
