#include <gtest/gtest.h>

#include "terminal/console.h"

using quintrel::Console;

namespace {

struct ConsoleTest : ::testing::Test {
    Console con;
    void SetUp() override { con.hideKeyLabels(); }
    void fillRows() {
        for (int r = 1; r <= 25; ++r) {
            con.setCursor(r, 1);
            con.writeText(std::string(1, static_cast<char>('A' + r - 1)));
        }
    }
};

TEST_F(ConsoleTest, TextThatFitsStaysOnItsRowAndLongerTextStartsOnTheNext) {
    con.setCursor(5, 5);
    con.writeText(std::string(74, 'x'));
    EXPECT_EQ(con.cursorRow(), 5);
    EXPECT_EQ(con.cursorCol(), 79);
    EXPECT_EQ(con.cell(5, 78).glyph, 'x');

    con.setCursor(7, 5);
    con.writeText(std::string(77, 'y'));
    EXPECT_EQ(con.cell(7, 5).glyph, ' ');
    EXPECT_EQ(con.cell(8, 1).glyph, 'y');
    EXPECT_EQ(con.cell(8, 77).glyph, 'y');

    // One character always fits, even in column 80; it then ends the line.
    con.setCursor(10, 80);
    con.writeText("z");
    EXPECT_EQ(con.cell(10, 80).glyph, 'z');
    EXPECT_EQ(con.cursorRow(), 11);
    EXPECT_EQ(con.cursorCol(), 1);
}

TEST_F(ConsoleTest, LineEndOnRow25ScrollsRows1To24AndKeepsRow25) {
    fillRows();
    con.setColours(0, 7);
    con.setCursor(25, 3);
    con.writeLine("");
    EXPECT_EQ(con.cell(1, 1).glyph, 'B');     // row 2 moved up
    EXPECT_EQ(con.cell(23, 1).glyph, 'X');    // row 24 moved up
    EXPECT_EQ(con.cell(24, 1).glyph, ' ');    // new blank row in the current colours
    EXPECT_EQ(con.cell(24, 1).bg, 7);
    EXPECT_EQ(con.cell(25, 1).glyph, 'Y');    // row 25 untouched
    EXPECT_EQ(con.cursorRow(), 24);
    EXPECT_EQ(con.cursorCol(), 1);
}

TEST_F(ConsoleTest, WrapAtColumn80OfRow24Scrolls) {
    fillRows();
    con.setCursor(24, 80);
    con.writeText("!");
    EXPECT_EQ(con.cell(23, 80).glyph, '!');
    EXPECT_EQ(con.cell(1, 1).glyph, 'B');
    EXPECT_EQ(con.cursorRow(), 24);
}

TEST_F(ConsoleTest, ControlCodes) {
    // Where the cursor goes, and what the cell it started on, an 'o' before, holds then
    // (-1: not looked at).
    struct Case {
        const char* name;
        int row, col;
        std::string text;
        int wantRow, wantCol;
        int wantGlyph = -1;
    };
    const Case cases[] = {
        {"return", 3, 10, "\r", 4, 1},
        {"line feed", 3, 10, "\n", 4, 1},
        {"tab to next stop writes spaces", 3, 2, "\t", 3, 9, ' '},
        {"tab on a stop moves a whole stop", 3, 9, "\t", 3, 17},
        {"tab from 75 ends the line", 3, 75, "\t", 4, 1},
        {"28 moves right without drawing", 3, 10, "\x1c", 3, 11, 'o'},
        {"28 past column 80 ends the line", 3, 80, "\x1c", 4, 1},
        {"29 moves left", 3, 10, "\x1d", 3, 9},
        {"29 from column 1 goes up to 80", 3, 1, "\x1d", 2, 80},
        {"29 at the top left stays", 1, 1, "\x1d", 1, 1},
        {"bell draws nothing", 3, 10, "\x07", 3, 10, 'o'},
        {"8 is a glyph", 5, 10, "\x08", 5, 11, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        con.clearScreen();
        con.setCursor(c.row, c.col);
        con.writeText("o");
        con.setCursor(c.row, c.col);
        con.writeText(c.text);
        EXPECT_EQ(con.cursorRow(), c.wantRow);
        EXPECT_EQ(con.cursorCol(), c.wantCol);
        if (c.wantGlyph >= 0) {
            EXPECT_EQ(con.cell(c.row, c.col).glyph, c.wantGlyph);
        }
    }
}

TEST_F(ConsoleTest, TabWritesSpacesInTheCurrentColours) {
    con.setColours(0, 7);
    con.setCursor(2, 3);
    con.writeText("\t");
    for (int c = 3; c <= 8; ++c) EXPECT_EQ(con.cell(2, c).bg, 7) << c;
    EXPECT_EQ(con.cell(2, 9).bg, 0);
}

TEST_F(ConsoleTest, BellIsCountedAndFormFeedClears) {
    con.setCursor(4, 4);
    con.writeText("ab\x07\x07");
    EXPECT_EQ(con.bellCount(), 2u);
    con.setColours(1, 2);
    con.writeText("\x0c");
    EXPECT_EQ(con.cell(4, 4).glyph, ' ');
    EXPECT_EQ(con.cell(4, 4).bg, 2);
    EXPECT_EQ(con.cursorRow(), 1);
    EXPECT_EQ(con.cursorCol(), 1);
}

TEST_F(ConsoleTest, ClearUsesCurrentColoursAndHomesTheCursor) {
    con.setColours(0, 7);
    con.clearScreen();
    EXPECT_EQ(con.cell(25, 80).bg, 7);
    EXPECT_EQ(con.cell(1, 1).fg, 0);
    EXPECT_EQ(con.cursorRow(), 1);
}

TEST_F(ConsoleTest, ColoursApplyToLaterWrites) {
    con.setCursor(1, 1);
    con.setColours(14, 1);
    con.writeText("A");
    con.setColours(7, 0);
    con.writeText("B");
    EXPECT_EQ(con.cell(1, 1), (quintrel::Cell{'A', 14, 1}));
    EXPECT_EQ(con.cell(1, 2), (quintrel::Cell{'B', 7, 0}));
}

TEST(ConsoleKeyLabels, Row25IsOutOfReachUntilHidden) {
    Console con;
    con.setCursor(25, 1);
    EXPECT_EQ(con.cursorRow(), 24);
    con.hideKeyLabels();
    con.setCursor(25, 1);
    EXPECT_EQ(con.cursorRow(), 25);
}

TEST(ConsoleCheckpoint, SetCursorRunsTheHookFirst) {
    Console con;
    int calls = 0;
    con.setCheckpointHook([&] { ++calls; });
    con.setCursor(2, 2);
    con.writeText("no hook here");
    EXPECT_EQ(calls, 1);
}

}  // namespace
