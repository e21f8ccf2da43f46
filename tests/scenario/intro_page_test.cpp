/*
 * Runs the program up to the introduction page, ends the wait with a chosen key, and checks both
 * the page and the screen that follows it. The page is gone once its key is taken, so
 * `PageScenario` copies its rows from inside the condition that releases the key. The tests then
 * let the main loop run some passes and look at the copied rows, the number of showings and what
 * is left on the screen.
 */
#include <gtest/gtest.h>

#include "support/mode_fixture.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// The prompt is the last text `showIntroPage` writes before it waits, so once it stands on row 24
// the rest of the page is complete.
bool pageShown(const Scenario& s) { return s.text(24, 1, 34) == "      PRESS ANY KEY TO CONTINUE..."; }

// The page as it stands while it waits, captured from the key source.
struct PageScenario : ModeScenario {
    std::vector<std::string> rows;  // rows 9 to 24 while the page waited
    int showings = 0;
    PageScenario(KeyPress key) {
        passIntroPage = false;
        // The condition does the capturing as a side effect, just before it lets the key through.
        // It holds `this`, so a scenario must not be copied or moved once built.
        keys.when([this] {
            if (!pageShown(*this)) return false;
            ++showings;
            for (int r = 9; r <= 24; ++r) rows.push_back(console.rowText(r));
            return true;
        }, {key});
    }
};

TEST(IntroPage, TwoParagraphsWithinTheLayoutAndThePrompt) {
    PageScenario s(charKey(' '));
    s.run(2);
    // One showing gives 16 rows, 9 to 24; a second would append 16 more.
    ASSERT_EQ(s.rows.size(), 16u);
    // The title stands on row 2, so a line end written on row 24 would have moved it up.
    EXPECT_EQ(s.text(2, 15, 13), "Quintrel V2.0");  // nothing scrolled
    auto lineOf = [&](int row) {
        std::string t = s.rows[static_cast<std::size_t>(row - 9)];
        // On a blank row the search returns npos, and adding 1 wraps it to 0, which gives an empty
        // string.
        return t.substr(0, t.find_last_not_of(' ') + 1);
    };
    // Ten lines fill rows 9 to 18 and three fill 20 to 22; the rows skipped here are the blank
    // ones and the prompt, checked below.
    for (int row : {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22}) {
        SCOPED_TRACE(row);
        const std::string line = lineOf(row);
        ASSERT_FALSE(line.empty());
        EXPECT_LE(line.size(), 72u);
        const std::size_t indent = line.find_first_not_of(' ');
        EXPECT_EQ(indent, (row == 9 || row == 20) ? 9u : 6u);
    }
    EXPECT_EQ(lineOf(19), "");
    EXPECT_EQ(lineOf(23), "");
    EXPECT_EQ(lineOf(24), "      PRESS ANY KEY TO CONTINUE...");
    std::string page;
    // Each line keeps its indent when joined, so a phrase such as "touch panels" is found only if
    // it stands whole on one row.
    for (int row = 9; row <= 18; ++row) page += lineOf(row) + " ";
    for (const char* word : {"8250", "COM1:", "COM2:", "modems", "touch panels", "on the fly", "copy"})
        EXPECT_NE(page.find(word), std::string::npos) << word;
    const std::string notice = lineOf(20) + " " + lineOf(21) + " " + lineOf(22);
    EXPECT_NE(notice.find("pass it on"), std::string::npos) << notice;
}

TEST(IntroPage, AnyKeyEndsItAndLeavesNothingBehind) {
    const KeyPress keysToTry[] = {charKey('x'), enter(), f(1), f(3), up(), right(), f(4),
                                  scanKey(scan::kShiftTab), unknownKey()};
    for (const KeyPress key : keysToTry) {
        SCOPED_TRACE(testing::Message() << int(key.code) << "/" << int(key.scan));
        PageScenario s(key);
        s.run(5);
        EXPECT_EQ(s.showings, 1);
        EXPECT_GT(s.pacer.passes(), 4);  // the main loop runs
        EXPECT_EQ(s.keyboard.typeAheadSize(), 0u);
        EXPECT_FALSE(s.program->state.monitor.asciiMode);  // F1 ended the wait, nothing else
        // An Up that also reached the menu would have wrapped the pointer from item 1 to the last
        // item.
        EXPECT_EQ(s.program->state.menu.curItem, 1);
        EXPECT_EQ(s.text(10, 28, 4), "9600");
        // The menu and modem panel now cover these rows as far as column 66, where the
        // three-character states that start at column 64 end. Page lines may reach column 72, so
        // leftovers would show from 67 on. Row 22 is left out of the next check because it holds
        // the help line.
        for (int row = 9; row <= 18; ++row) EXPECT_EQ(s.text(row, 67, 14), std::string(14, ' ')) << row;
        for (int row : {19, 20, 21, 23, 24}) EXPECT_EQ(s.text(row, 1, 80), std::string(80, ' ')) << row;
        EXPECT_EQ(s.text(22, 5, 8), "Use the ");
    }
}

TEST(IntroPage, AKeyPressedBeforeThePageIsTakenAtOnce) {
    ModeScenario s;
    s.passIntroPage = false;
    // The page's wait takes this key from the queue, so the run gets past the page and no
    // type-ahead remains.
    s.keys.press(charKey('k'));  // waiting before start-up
    EXPECT_FALSE(s.run(3));
    EXPECT_GT(s.pacer.passes(), 2);
    EXPECT_TRUE(s.program->state.menu.introShown);
    EXPECT_EQ(s.keyboard.typeAheadSize(), 0u);
}

TEST(IntroPage, NotShownAgainAfterEitherDataMode) {
    for (bool ascii : {true, false}) {
        PageScenario s(charKey(' '));
        // `drawMainScreen` shows the page only while `introShown` is false, and the first showing
        // sets it, so a later redraw goes straight to the menu.
        s.enterMode(ascii);
        s.pressAt(20, f(3));  // back to the main menu
        s.run(40);
        EXPECT_EQ(s.showings, 1);
        // These two checks and the menu label show that the data mode really was left; otherwise
        // the absence of the page would prove nothing.
        EXPECT_FALSE(s.program->keyTraps.trap(keyF4).enabled);
        EXPECT_FALSE(s.program->state.terminal.terminalActive);
        EXPECT_EQ(s.text(9, 13, 8), "COM Port");
        EXPECT_FALSE(pageShown(s));
    }
}

}  // namespace
