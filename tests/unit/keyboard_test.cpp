#include <gtest/gtest.h>

#include "core/key_traps.h"
#include "terminal/keyboard.h"
#include "support/scenario.h"

using namespace quintrel;

namespace {

struct KeyboardTest : ::testing::Test {
    test::ScriptedKeys source;
    Keyboard keyboard{source};
    KeyTrapTable traps;
    void SetUp() override { keyboard.setInterceptor(&traps); }
};

TEST_F(KeyboardTest, PollGivesOneOrTwoCharacters) {
    source.press({charKey('a'), charKey(13), scanKey(scan::kHome)});
    EXPECT_EQ(keyboard.pollKey(), "a");
    EXPECT_EQ(keyboard.pollKey(), "\r");
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x47", 2));
    EXPECT_EQ(keyboard.pollKey(), "");
}

TEST_F(KeyboardTest, KeyWithoutEnabledTrapReachesPollAsTwoCharacters) {
    traps.setKeyHandler(keyF1, [] {});
    source.press(functionKey(1));
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x3b", 2));
}

TEST_F(KeyboardTest, KeyOfEnabledOrHeldTrapNeverReachesPoll) {
    traps.enableKey(keyUp);
    traps.enableKey(keyF2);
    traps.holdKey(keyF2);
    source.press({scanKey(scan::kUp), functionKey(2), charKey('z')});
    EXPECT_EQ(keyboard.pollKey(), "z");
    EXPECT_EQ(keyboard.pollKey(), "");
    EXPECT_TRUE(traps.trap(keyUp).pending);
    EXPECT_TRUE(traps.trap(keyF2).pending);
}

// A paste larger than the type-ahead: once it is full the rest stays in the source (the
// terminal's own buffer), a trap key behind it included, and every key comes out in order
// as reads make room.
TEST_F(KeyboardTest, APasteLargerThanTheTypeAheadWaitsInItsSourceAndArrivesWhole) {
    keyboard.setBackPressure(true);
    traps.enableKey(keyF2);
    const std::size_t total = 2 * Keyboard::kTypeAheadLimit + 7;
    std::string pasted;
    for (std::size_t i = 0; i < total; ++i) pasted += static_cast<char>('a' + i % 26);
    source.type(pasted);
    source.press(functionKey(2));
    keyboard.takeInput();
    EXPECT_TRUE(keyboard.typeAheadFull());
    EXPECT_EQ(source.waiting(), total + 1 - Keyboard::kTypeAheadLimit);
    keyboard.takeInput();
    EXPECT_EQ(keyboard.typeAheadSize(), Keyboard::kTypeAheadLimit) << "a full type-ahead takes nothing";
    std::string read;
    for (std::string key; !(key = keyboard.pollKey()).empty();) {
        read += key;
        if (source.waiting() > 0) {
            ASSERT_FALSE(traps.trap(keyF2).pending) << "taken only after the keys before it";
        }
    }
    EXPECT_EQ(read, pasted);
    EXPECT_TRUE(traps.trap(keyF2).pending);
}

// While nothing reads the type-ahead, presses are still taken: a trapped key behind a paste
// reaches its trap at once, and the keys that do not fit are dropped.
TEST_F(KeyboardTest, WithoutBackPressureAFullTypeAheadDropsTheRestButTrapsStillTakeTheirKeys) {
    traps.enableKey(keyF2);
    source.type(std::string(Keyboard::kTypeAheadLimit + 10, 'p'));
    source.press(functionKey(2));
    source.type("q");
    keyboard.takeInput();
    EXPECT_EQ(source.waiting(), 0u);
    EXPECT_TRUE(traps.trap(keyF2).pending);
    EXPECT_EQ(keyboard.typeAheadSize(), Keyboard::kTypeAheadLimit);
}

TEST_F(KeyboardTest, WaitKeyConsumesTheWholeKey) {
    source.press({functionKey(4), charKey('q')});
    EXPECT_EQ(keyboard.waitKey(), 0);
    EXPECT_EQ(keyboard.pollKey(), "q");
}

TEST_F(KeyboardTest, PressIsClassifiedAgainstTrapStatesWhenTaken) {
    source.press(scanKey(scan::kDown));
    keyboard.takeInput();              // taken while the trap is disabled: type-ahead
    traps.enableKey(keyDown);
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x50", 2));
}

// Right, Down and Return in one burst: Return is typed ahead at once; Down waits until
// Right's handler has run to its end (check points inside it included), then meets the
// trap states that handler left.
TEST_F(KeyboardTest, TrapKeyOfABurstWaitsUntilTheHandlerBeforeItHasRun) {
    std::vector<std::string> seen;
    traps.enableKey(keyRight);
    traps.enableKey(keyDown);
    traps.setKeyHandler(keyDown, [&] { seen.push_back("down"); });
    traps.setKeyHandler(keyRight, [&] {
        keyboard.takeInput();  // a check point inside the handler
        traps.dispatch();
        seen.push_back(keyboard.holdingBack() ? "right, down kept back" : "right, down taken");
        traps.disableKey(keyDown);
    });
    source.press({scanKey(scan::kRight), scanKey(scan::kDown), charKey(13)});
    keyboard.takeInput();
    EXPECT_TRUE(keyboard.holdingBack());
    EXPECT_EQ(keyboard.typeAheadSize(), 0u);  // Return is still behind Down in the source
    traps.dispatch();
    keyboard.takeInput();
    traps.dispatch();
    EXPECT_EQ(seen, std::vector<std::string>{"right, down kept back"});
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x50", 2));  // Down met its disabled trap
    EXPECT_EQ(keyboard.pollKey(), "\r");
}

// Emptying the type-ahead also empties what waits behind a press whose handler has not run.
TEST_F(KeyboardTest, KeysKeptBackAreSeenByEveryPoll) {
    traps.enableKey(keyRight);
    traps.setKeyHandler(keyRight, [] {});
    source.press({scanKey(scan::kRight), scanKey(scan::kUp), charKey('x'), scanKey(scan::kLeft)});
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x48", 2));
    EXPECT_EQ(keyboard.pollKey(), "x");
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x4b", 2));
    EXPECT_EQ(keyboard.pollKey(), "");
    EXPECT_FALSE(keyboard.holdingBack());
    EXPECT_EQ(traps.queue(), std::deque<int>{keyRight});
}

// Presses that come one at a time while a handler runs are taken at once, as the key
// traps define: remembered while held, one per key.
TEST_F(KeyboardTest, PressesArrivingWhileAHandlerRunsAreNotKeptBack) {
    int downs = 0;
    traps.enableKey(keyDown);
    traps.setKeyHandler(keyDown, [&] {
        ++downs;
        if (downs > 1) return;
        source.press({scanKey(scan::kDown), scanKey(scan::kDown)});
        keyboard.takeInput();
        EXPECT_FALSE(keyboard.holdingBack());
    });
    source.press(scanKey(scan::kDown));
    keyboard.takeInput();
    traps.dispatch();
    traps.dispatch();
    traps.dispatch();
    EXPECT_EQ(downs, 2);
}

}  // namespace
