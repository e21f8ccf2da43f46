#include <gtest/gtest.h>

#include "support/mode_fixture.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

constexpr Cell kCleared{' ', 7, 0};
constexpr int kRecvRows[8] = {1, 4, 7, 10, 13, 16, 19, 22};

bool reverseAt(const Scenario& s, int row, int col) { return s.console.cell(row, col).bg == 7; }

// The cell of the k-th byte (0-based) on the grid: receive row and column.
std::pair<int, int> cellOf(int k) { return {kRecvRows[(k / 16) % 8], 7 + 3 * (k % 16)}; }

TEST(DataScope, EntryDrawsTheGridBarsAndStatusLine) {
    ModeScenario s;
    s.enterMode(false);
    s.run(10);
    ASSERT_TRUE(s.inScope());
    for (int r : kRecvRows) {
        SCOPED_TRACE(r);
        EXPECT_EQ(s.text(r, 1, 5), "Recv:");
        EXPECT_FALSE(reverseAt(s, r, 1));
        EXPECT_EQ(s.text(r + 1, 1, 5), "Xmit:");
        for (int c = 1; c <= 80; ++c) {
            const bool bar = (c <= 5) || (c >= 7 && c <= 60) || (c >= 62 && c <= 79);
            EXPECT_EQ(reverseAt(s, r + 1, c), bar) << "column " << c;
        }
        EXPECT_EQ(s.text(r, 6, 75), std::string(75, ' '));
    }
    EXPECT_EQ(s.text(25, 7, 42), "F3=Main Menu  F4=ENABLE/DISABLE ASCII dump");
    for (int c = 24; c <= 29; ++c) EXPECT_TRUE(reverseAt(s, 25, c)) << c;
    for (int c = 30; c <= 37; ++c) EXPECT_FALSE(reverseAt(s, 25, c)) << c;
    const KeyTrapTable& t = s.program->keyTraps;
    for (int key : {keyF1, keyF2, keyUp, keyLeft, keyRight, keyDown}) EXPECT_FALSE(t.trap(key).enabled) << key;
    EXPECT_TRUE(t.trap(keyF3).enabled);
    EXPECT_FALSE(s.program->state.terminal.terminalActive);
}

// What a key or a received byte shows: two digits in its cell, its character (or ".") in
// the ASCII column. Keys without a trap in the scope are sent as 0.
TEST(DataScope, BytesShowAsDigitsAndInTheAsciiColumn) {
    struct Case {
        const char* name;
        bool sentKey;
        KeyPress key;
        std::uint8_t received;
        std::string digits, ascii;
    };
    const Case cases[] = {
        {"Enter", true, enter(), 0, "0D", "."},
        {"space", true, charKey(' '), 0, "20", " "},
        {"F1 is sent as 0", true, f(1), 0, "00", "."},
        {"an arrow is sent as 0", true, up(), 0, "00", "."},
        {"F7 is sent as 0", true, f(7), 0, "00", "."},
        {"Ctrl-C", true, charKey(3), 0, "03", "."},
        {"tilde", true, charKey('~'), 0, "7E", "~"},
        {"received 7F as its glyph", false, {}, 0x7F, "7F", glyph(127)},
        {"received 80", false, {}, 0x80, "80", "."},
        {"received FF", false, {}, 0xFF, "FF", "."},
        {"received 0A", false, {}, 0x0A, "0A", "."},
        {"received A", false, {}, 'A', "41", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeScenario s;
        s.enterMode(false);
        if (c.sentKey)
            s.typeWhen([&] { return s.inScope(); }, {c.key});
        else
            s.receiveWhen([&] { return s.inScope(); }, {c.received});
        s.run(20);
        const int row = c.sentKey ? 2 : 1;
        EXPECT_EQ(s.text(row, 7, 2), c.digits);
        EXPECT_EQ(s.text(row, 63, 1), c.ascii);
        EXPECT_EQ(reverseAt(s, row, 7), c.sentKey);
        EXPECT_EQ(reverseAt(s, row, 63), c.sentKey);
        if (c.sentKey) {
            EXPECT_EQ(s.far.sent, std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.digits == "00" ? 0 : c.key.code)});
        }
        EXPECT_EQ(s.program->state.scope.scopeCol, 10);
        EXPECT_EQ(s.program->keyTraps.trap(keyF1).enabled, false);
        EXPECT_FALSE(s.program->state.monitor.asciiMode);  // F1 switched nothing
    }
}

TEST(DataScope, TheLoopBackAlternatesRowsOneCellToTheRightEachTime) {
    Scenario s;  // COM1 on its loop-back plug: every key sent comes back
    s.pressAt(1, f(3));
    s.keys.when([&] { return s.program->keyTraps.trap(keyF4).enabled; }, {charKey('A')});
    s.keys.when([&] { return s.program->state.monitor.recvByte == 'A'; }, {charKey('B')});
    s.run(40);
    EXPECT_EQ(s.text(2, 7, 2), "41");   // sent A
    EXPECT_EQ(s.text(1, 10, 2), "41");  // A back
    EXPECT_EQ(s.text(2, 13, 2), "42");
    EXPECT_EQ(s.text(1, 16, 2), "42");
    EXPECT_EQ(s.text(1, 7, 2), "  ");
    EXPECT_EQ(s.text(2, 10, 2), "  ");
    EXPECT_EQ(s.text(1, 63, 4), " A B");
    EXPECT_EQ(s.text(2, 63, 4), "A B ");
}

// 129 received bytes: the 17th starts the second pair, the 129th goes back to cell 1 of
// rows 1 and 2; each pair's first cell is blanked on both rows when the grid enters it.
TEST(DataScope, TheGridMovesOnAfterSixteenCellsAndWrapsAfter128) {
    ModeScenario s;
    s.enterMode(false);
    std::vector<std::uint8_t> bytes;
    for (int k = 0; k < 129; ++k) bytes.push_back(static_cast<std::uint8_t>(k < 128 ? 0x30 + k % 64 : 0xAA));
    std::vector<std::pair<int, int>> positions;
    s.pacer.onPass([&](long) { positions.push_back({s.program->state.scope.scopeRow, s.program->state.scope.scopeCol}); });
    s.receiveWhen([&] { return s.inScope(); }, bytes);
    s.run(150);
    for (int k = 0; k < 128; ++k) {
        auto [row, col] = cellOf(k);
        if (k < 2) continue;  // the 129th overwrote cell 1 and blanked cell 2
        EXPECT_EQ(s.text(row, col, 2), formatHex2(bytes[k])) << k;
    }
    EXPECT_EQ(s.text(1, 7, 2), "AA");                 // the 129th
    EXPECT_EQ(s.text(4, 7, 2), formatHex2(bytes[16]));  // the 17th on rows 4 and 5
    EXPECT_EQ(s.program->state.scope.scopeRow, 1);
    EXPECT_EQ(s.program->state.scope.scopeCol, 10);
    // Entering a pair blanked its first cell on the transmit row and the ASCII position.
    EXPECT_TRUE(reverseAt(s, 5, 7));
    EXPECT_EQ(s.text(5, 7, 2), "  ");
}

TEST(DataScope, SendingAndReceivingBlankTheOtherRowDifferently) {
    ModeScenario s;
    s.enterMode(false);
    std::vector<std::uint8_t> fill;
    for (int k = 0; k < 128; ++k) fill.push_back('a' + k % 16);
    s.receiveWhen([&] { return s.inScope(); }, fill);
    // The grid has wrapped to cell 1 of rows 1-2; row 1 still shows the old bytes from cell 2.
    s.typeWhen([&] { return s.inScope() && s.program->state.scope.scopeRow == 1 && s.pacer.passes() > 140; },
               {charKey('K')});
    s.receiveWhen([&] { return !s.far.sent.empty(); }, {'r'});
    s.run(170);
    // Sent K at cell 1: receive row blanked over cells 1-2 (6 columns), one ASCII position.
    EXPECT_EQ(s.text(2, 7, 2), "4B");
    EXPECT_EQ(s.text(1, 7, 3), "   ");
    // Received r at cell 2: its digits, and cell 3's old digits blanked with the blank after it.
    EXPECT_EQ(s.text(1, 10, 5), "72   ");
    EXPECT_EQ(s.text(1, 16, 2), formatHex2('d'));  // cell 4 untouched
    EXPECT_EQ(s.text(1, 63, 4), " r d");         // position 1 blanked by the send, 3 by r
    // The transmit row: the send wrote K and one blank; r blanked two positions there.
    EXPECT_EQ(s.text(2, 63, 3), "K  ");
    EXPECT_EQ(s.text(2, 10, 6), "      ");
    for (int c = 10; c <= 15; ++c) EXPECT_TRUE(reverseAt(s, 2, c)) << c;
}

TEST(DataScope, F4OffBlanksTheAsciiAreaAndNothingIsWrittenThereAfter) {
    ModeScenario s;
    s.enterMode(false);
    s.receiveWhen([&] { return s.inScope(); }, bytesOf("hello"));
    s.typeWhen([&] { return s.inScope() && s.program->state.monitor.recvByte == 'o'; }, {f(4)});
    s.typeWhen([&] { return s.inScope() && !s.program->state.scope.asciiDump; }, {charKey('x')});
    s.receiveWhen([&] { return !s.far.sent.empty(); }, bytesOf("world"));
    s.run(1100);  // several blink steps too
    EXPECT_FALSE(s.program->state.scope.asciiDump);
    for (int r : kRecvRows) {
        EXPECT_EQ(s.text(r, 62, 19), std::string(19, ' ')) << r;
        EXPECT_EQ(s.text(r + 1, 62, 19), std::string(19, ' ')) << r;
        for (int c = 62; c <= 79; ++c) {
            EXPECT_FALSE(reverseAt(s, r, c)) << r << "," << c;
            EXPECT_TRUE(reverseAt(s, r + 1, c)) << r + 1 << "," << c;
        }
    }
    EXPECT_EQ(s.text(25, 7, 42), "F3=Main Menu  F4=ENABLE/DISABLE ASCII dump");
    for (int c = 24; c <= 30; ++c) EXPECT_FALSE(reverseAt(s, 25, c)) << c;
    for (int c = 31; c <= 37; ++c) EXPECT_TRUE(reverseAt(s, 25, c)) << c;
    EXPECT_EQ(s.text(2, 22, 2), "78");  // "x" in cell 6, "world" from cell 7 on
    EXPECT_EQ(s.text(1, 25, 2), "77");
}

TEST(DataScope, ReenteringStartsAFreshGridWithTheAsciiColumnAsLeft) {
    ModeScenario s;
    s.enterMode(false);
    s.receiveWhen([&] { return s.inScope(); }, bytesOf("abc"));
    s.typeWhen([&] { return s.program->state.monitor.recvByte == 'c'; }, {f(4), f(3)});
    s.pressAt(40, f(3));
    s.run(60);
    ASSERT_TRUE(s.inScope());
    EXPECT_EQ(s.program->state.scope.scopeRow, 1);
    EXPECT_EQ(s.program->state.scope.scopeCol, 7);
    EXPECT_EQ(s.program->state.scope.blinkPhase, 0);
    EXPECT_LT(s.program->state.scope.blinkCount, 30);
    EXPECT_FALSE(s.program->state.scope.asciiDump);
    EXPECT_EQ(s.text(1, 7, 10), std::string(10, ' '));
    EXPECT_EQ(s.text(25, 7, 42), "F3=Main Menu  F4=ENABLE/DISABLE ASCII dump");
    EXPECT_TRUE(reverseAt(s, 25, 31));
}

// The block blinks every 250 passes from entry: reverse blank first, the dark (normal)
// blank on the 500th pass, at the cell's transmit row and its ASCII position.
TEST(DataScope, TheFirstBlinkStepComesOnThe250thPass) {
    ModeScenario s;
    s.enterMode(false);
    long entered = 0;
    std::vector<std::tuple<long, int, int, bool, bool>> seen;  // pass, count, phase, dark at 7 and 63
    s.pacer.onPass([&](long pass) {
        if (!entered && s.inScope()) entered = pass;
        if (entered)
            seen.push_back({pass - entered, s.program->state.scope.blinkCount, s.program->state.scope.blinkPhase,
                            !reverseAt(s, 2, 7), !reverseAt(s, 2, 63)});
    });
    s.run(800);
    ASSERT_GT(seen.size(), 520u);
    auto at = [&](long k) { return seen[static_cast<std::size_t>(k)]; };
    EXPECT_EQ(std::get<1>(at(249)), 249);
    EXPECT_EQ(std::get<2>(at(249)), 0);
    EXPECT_EQ(std::get<1>(at(250)), 0);
    EXPECT_EQ(std::get<2>(at(250)), 1);
    EXPECT_FALSE(std::get<3>(at(250)));  // reverse blank on the bar: nothing to see
    EXPECT_FALSE(std::get<3>(at(499)));
    EXPECT_TRUE(std::get<3>(at(500)));   // the dark block
    EXPECT_TRUE(std::get<4>(at(500)));
    EXPECT_FALSE(std::get<3>(at(750)));
}

// F4 pressed at every check point of a busy stretch: its drawing never lands between a
// cursor placement and its writes, so nothing goes to row 24 or 25 and nothing scrolls.
TEST(DataScope, F4AtAnyCheckPointNeverDisturbsTheGrid) {
    Scenario s;  // loop-back: sends, receives and advances on every pass
    s.pressAt(1, f(3));
    int checks = 0;
    for (int i = 0; i < 400; ++i)
        s.keys.when([&, i] { return s.program->keyTraps.trap(keyF4).enabled && ++checks > 5 * i; }, {f(4)});
    std::string typed;
    for (int i = 0; i < 200; ++i) typed += static_cast<char>('!' + i % 90);
    s.keys.when([&] { return s.program->keyTraps.trap(keyF4).enabled; }, [&] {
        std::vector<KeyPress> k;
        for (unsigned char c : typed) k.push_back(charKey(c));
        return k;
    }());
    s.run(700);
    ASSERT_TRUE(s.program->keyTraps.trap(keyF4).enabled);
    for (int r : kRecvRows) {
        EXPECT_EQ(s.text(r, 1, 5), "Recv:") << r;
        EXPECT_EQ(s.text(r + 1, 1, 5), "Xmit:") << r;
    }
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.console.cell(24, c), kCleared) << c;
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.console.cell(r, 80), kCleared) << r;
    const bool on = s.program->state.scope.asciiDump;
    EXPECT_EQ(s.text(25, 1, 80), std::string(6, ' ') + "F3=Main Menu  F4=ENABLE/DISABLE ASCII dump" + std::string(32, ' '));
    EXPECT_EQ(reverseAt(s, 25, 24), on);
}

// An F4 press that comes while the keyboard is polled is taken by the trap, not sent.
TEST(DataScope, F4IsHeldWhileTheKeyboardIsPolled) {
    ModeScenario s;
    s.enterMode(false);
    s.typeWhen([&] { return s.inScope() && s.program->keyTraps.trap(keyF4).held; }, {f(4)});
    s.run(30);
    EXPECT_FALSE(s.program->state.scope.asciiDump);
    EXPECT_TRUE(s.far.sent.empty());
}

// As in terminal mode: one line-status read a pass for the receive side.
TEST(DataScope, APassReadsTheLineStatusOnceForTheReceiveSide) {
    ModeScenario s;
    s.enterMode(false);
    s.receiveWhen([&] { return s.inScope(); }, {0x01, 0x02});
    s.typeWhen([&] { return s.inScope(); }, {charKey('k')});
    s.recordModePasses();
    s.run(30);
    EXPECT_EQ(bytesReadOneLineStatusAPass(s), 2);
    EXPECT_EQ(s.sent(), "k");
}

TEST(DataScope, F3LeavesToTheMainScreenAndDisablesF4) {
    ModeScenario s;
    s.enterMode(false);
    s.typeWhen([&] { return s.inScope(); }, {charKey('q'), f(3)});
    s.run(30);
    EXPECT_FALSE(s.program->keyTraps.trap(keyF4).enabled);
    EXPECT_EQ(s.sent(), "q");
    EXPECT_EQ(s.text(9, 13, 8), "COM Port");
    EXPECT_EQ(s.text(25, 3, 3), "F1=");
    for (int key : kMainMenuKeys) EXPECT_TRUE(s.program->keyTraps.trap(key).enabled) << key;
}

}  // namespace
