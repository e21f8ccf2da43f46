#include <gtest/gtest.h>

#include <string>

#include "core/key_traps.h"

using namespace quintrel;

namespace {

struct KeyTrapTest : ::testing::Test {
    KeyTrapTable traps;
    std::string runs;
    void arm(int key, char tag) {
        traps.enableKey(key);
        traps.setKeyHandler(key, [this, tag] { runs.push_back(tag); });
    }
    void drain() {
        while (!traps.queue().empty()) traps.dispatch();
    }
};

TEST_F(KeyTrapTest, DisabledKeyIsNotTaken) {
    EXPECT_FALSE(traps.takePress(keyF1));
    traps.setKeyHandler(keyF1, [] {});
    EXPECT_FALSE(traps.takePress(keyF1));
}

TEST_F(KeyTrapTest, PressWhileHeldRunsOnceAfterEnable) {
    arm(keyDown, 'D');
    traps.holdKey(keyDown);
    EXPECT_TRUE(traps.takePress(keyDown));
    EXPECT_TRUE(traps.takePress(keyDown));  // lost: pending is a flag
    EXPECT_TRUE(traps.takePress(keyDown));
    drain();
    EXPECT_EQ(runs, "");
    traps.enableKey(keyDown);
    drain();
    EXPECT_EQ(runs, "D");
}

TEST_F(KeyTrapTest, SecondPressWhilePendingIsLost) {
    arm(keyUp, 'U');
    traps.takePress(keyUp);
    traps.takePress(keyUp);
    EXPECT_EQ(traps.queue().size(), 1u);
    drain();
    EXPECT_EQ(runs, "U");
}

TEST_F(KeyTrapTest, DisableDropsARememberedPress) {
    arm(keyF3, '3');
    traps.holdKey(keyF3);
    traps.takePress(keyF3);
    traps.disableKey(keyF3);
    traps.enableKey(keyF3);
    drain();
    EXPECT_EQ(runs, "");
    EXPECT_FALSE(traps.trap(keyF3).pending);
}

TEST_F(KeyTrapTest, HoldTakesATrapOutOfTheQueueButKeepsItsPress) {
    arm(keyLeft, 'L');
    traps.takePress(keyLeft);
    traps.holdKey(keyLeft);
    EXPECT_TRUE(traps.queue().empty());
    EXPECT_TRUE(traps.trap(keyLeft).pending);
    traps.enableKey(keyLeft);
    drain();
    EXPECT_EQ(runs, "L");
}

TEST_F(KeyTrapTest, PressBeforeHandlerRunsOnceTheHandlerIsSet) {
    traps.enableKey(keyF2);
    traps.takePress(keyF2);
    EXPECT_TRUE(traps.queue().empty());
    traps.setKeyHandler(keyF2, [this] { runs += "2"; });
    drain();
    EXPECT_EQ(runs, "2");
}

TEST_F(KeyTrapTest, HandlersOwnKeyIsHeldWhileItRunsAndRunsAgainAfter) {
    int depth = 0, maxDepth = 0, count = 0;
    traps.enableKey(keyDown);
    traps.setKeyHandler(keyDown, [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        ++count;
        EXPECT_TRUE(traps.trap(keyDown).held);
        if (count == 1) {
            EXPECT_TRUE(traps.takePress(keyDown));
            traps.dispatch();  // a check point inside the handler: its own key does not run
        }
        --depth;
    });
    traps.takePress(keyDown);
    traps.dispatch();
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(traps.trap(keyDown).held);
    traps.dispatch();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(maxDepth, 1);
}

TEST_F(KeyTrapTest, EnableInsideHandlerLetsItsKeyRunNested) {
    int count = 0, maxDepth = 0, depth = 0;
    traps.enableKey(keyUp);
    traps.setKeyHandler(keyUp, [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (++count == 1) {
            traps.enableKey(keyUp);  // as enableAllKeys does
            traps.takePress(keyUp);
            traps.dispatch();
        }
        --depth;
    });
    traps.takePress(keyUp);
    traps.dispatch();
    EXPECT_EQ(count, 2);
    EXPECT_EQ(maxDepth, 2);
    EXPECT_TRUE(traps.queue().empty());
}

TEST_F(KeyTrapTest, EnableOrderDecidesDispatchOrder) {
    for (int key : kMainMenuKeys) arm(key, static_cast<char>('a' + key));
    for (int key : kMainMenuKeys) traps.holdKey(key);
    for (int key : {keyDown, keyRight, keyF3, keyUp, keyF1, keyLeft, keyF2}) traps.takePress(key);
    for (int key : kMainMenuKeys) traps.enableKey(key);
    drain();
    std::string want;
    for (int key : kMainMenuKeys) want.push_back(static_cast<char>('a' + key));
    EXPECT_EQ(runs, want);
}

TEST_F(KeyTrapTest, OneHandlerPerDispatch) {
    arm(keyF1, '1');
    arm(keyF2, '2');
    traps.takePress(keyF1);
    traps.takePress(keyF2);
    traps.dispatch();
    EXPECT_EQ(runs, "1");
    traps.dispatch();
    EXPECT_EQ(runs, "12");
}

}  // namespace
