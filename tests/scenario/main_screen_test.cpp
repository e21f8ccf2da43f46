#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/console_layout.h"
#include "devices/serial_uart.h"
#include "support/fake_serial.h"
#include "terminal/cp437.h"
#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// Gives a character code as a one-character string, so that a code above 127, such as the frame's
// 186, can be compared with what text returns.
std::string g(int code) { return std::string(1, static_cast<char>(code)); }

// Item n stands on row n + 8, so item 10 is expected on row 18. Returns 0 if no row has the
// pointer; a second pointer fails the test from in here, and the lower row is returned.
int pointerRow(const Scenario& s) {
    int found = 0;
    for (int r = 9; r <= 18; ++r) {
        if (s.console.cell(r, 26).glyph == 26) {
            EXPECT_EQ(found, 0) << "pointer on two rows";
            found = r;
        }
    }
    return found;
}

// A row of the screen as a terminal shows it: each glyph in UTF-8, trailing blanks cut.
std::string shownRow(const Console& console, int row) {
    std::string out;
    for (int col = 1; col <= 80; ++col) {
        const char32_t u = cp437ToUnicode(console.cell(row, col).glyph);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            // Two-byte form: U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            // Three-byte form: the corner glyph 201 is U+2554 and gives E2 95 94. No longer form
            // is needed, as the CP437 characters all lie below U+10000.
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole string
    // is erased and an empty map line matches.
    return out.erase(out.find_last_not_of(' ') + 1);
}

// The map is the one the end-to-end tests hold the real terminal to.
TEST(MainScreen, MatchesTheMapAfterStartUp) {
    Scenario s;
    s.run(2);
    std::ifstream map(QUINTREL_TEST_DATA_DIR "/main_screen.txt");
    ASSERT_TRUE(map) << "tests/data/main_screen.txt";
    std::string line;
    int row = 0;
    while (std::getline(map, line)) {
        ++row;
        EXPECT_EQ(shownRow(s.console, row), line) << "row " << row;
    }
    // The loop compares as many rows as the map has, so without this count a map cut short would
    // pass.
    EXPECT_EQ(row, 25);
    EXPECT_EQ(pointerRow(s), 9);
}

TEST(MainScreen, StatusLineShowsHexAndEchoInReverse) {
    Scenario s;
    s.run(1);
    for (int col = 3; col <= 69; ++col) {
        const bool reversed = (col >= 12 && col <= 14) || (col >= 34 && col <= 37);
        EXPECT_EQ(s.console.cell(25, col).bg, reversed ? 7 : 0) << col;
        EXPECT_EQ(s.console.cell(25, col).fg, reversed ? 0 : 7) << col;
    }
    // The reverse stretches must not leave their colours set, or whatever is printed next would be
    // reversed too.
    EXPECT_EQ(s.console.foreground(), 7);
    EXPECT_EQ(s.console.background(), 0);
}

TEST(MainScreen, NothingScrollsWhileTheScreenIsDrawn) {
    Scenario s;
    s.run(1);
    // Row 1 would have moved up if any text had wrapped or ended a line on row 24 or 25.
    EXPECT_EQ(s.console.cell(1, 13).glyph, 201);
}

TEST(MenuNavigation, UpAndDownWrapAndThePointerStaysOnOneRow) {
    Scenario s;
    s.pressAt(2, up());
    s.run(3);
    EXPECT_EQ(s.program->state.menu.curItem, 10);
    EXPECT_EQ(pointerRow(s), 18);
    // Called without a pass in between, so the handler itself has to move the pointer on the
    // screen.
    s.program->onKeyDown();
    EXPECT_EQ(s.program->state.menu.curItem, 1);
    EXPECT_EQ(s.program->state.menu.prevItem, 10);
    EXPECT_EQ(pointerRow(s), 9);
    s.program->onKeyDown();
    s.program->onKeyUp();
    EXPECT_EQ(pointerRow(s), 9);
}

// Right and Left change the direction in step, here -1 from the last key, while curItem and
// prevItem keep the values that Down gave them.
TEST(MenuNavigation, LeftAndRightNeverMoveThePointer) {
    Scenario s;
    s.pressAt(2, down());
    s.pressAt(4, right());
    s.pressAt(6, left());
    s.run(8);
    EXPECT_EQ(s.program->state.menu.curItem, 2);
    EXPECT_EQ(s.program->state.menu.prevItem, 1);
    EXPECT_EQ(s.program->state.menu.step, -1);
    EXPECT_EQ(pointerRow(s), 10);
}

// A held trap remembers one press, however many arrive: the three presses move from item 2 to item
// 3, not to item 5.
TEST(MenuNavigation, DownPressedThreeTimesWhileThePointerIsDrawnMovesOnceMore) {
    Scenario s;
    s.pressAt(2, down());
    // Once the first Down's redraw holds the traps, three more presses arrive.
    bool sent = false;
    // True at the first check point inside the Down handler's redraw: the item is already 2 and
    // the trap is still held. The flag sent also proves below that this moment came.
    s.keys.when(
        [&] {
            if (sent || s.program->state.menu.curItem != 2 || !s.program->keyTraps.trap(keyDown).held) return false;
            return sent = true;
        },
        {down(), down(), down()});
    s.run(5);
    EXPECT_TRUE(sent);
    EXPECT_EQ(s.program->state.menu.curItem, 3);
    EXPECT_EQ(pointerRow(s), 11);
}

TEST(ExitConfirmation, ReturnEndsTheProgramWithABlankScreenAndTheCursorOnRow2) {
    Scenario s;
    s.pressAt(2, up());
    s.pressAt(4, right());
    // Return waits for the prompt to be on the screen, because keys typed earlier are thrown away.
    s.keys.when([&] { return s.text(22, 12, 9) == "Touch the"; }, {enter()});
    EXPECT_TRUE(s.run(50));
    EXPECT_TRUE(s.program->state.exit.quitRequested);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.text(r, 1, 80), std::string(80, ' ')) << r;
    EXPECT_EQ(s.console.cursorRow(), 2);
    EXPECT_EQ(s.console.cursorCol(), 1);
}

TEST(ExitConfirmation, PromptShowsYesAndKeysTypedBeforeItAreDiscarded) {
    Scenario s;
    s.pressAt(2, up());
    s.pressAt(3, enter());  // waits in the type-ahead
    s.pressAt(4, right());
    std::string prompt, field;
    s.pacer.onPass([&](long pass) {
        if (pass == 8) {
            prompt = s.text(22, 5, 74);
            field = s.text(18, 28, 3);
        }
    });
    // If the Return from pass 3 had survived, it would have answered the prompt and ended the
    // program, and run would return true.
    EXPECT_FALSE(s.run(10));
    EXPECT_FALSE(s.program->state.exit.quitRequested);
    EXPECT_EQ(field, "YES");
    // Seven blanks from column 5 put "Touch" in column 12, and the blanks at the end reach column
    // 78, covering the last letters of the menu's help text.
    EXPECT_EQ(prompt, "       Touch the <RETURN> key to exit or any other key to continue...     ");
    // With the traps off, a function or arrow key reaches the prompt as an answer and its handler
    // does not run.
    for (int key : kMainMenuKeys) EXPECT_FALSE(s.program->keyTraps.trap(key).enabled);
}

TEST(ExitConfirmation, AnyOtherKeyStaysAndTheMenuWorksAgain) {
    const KeyPress answers[] = {charKey('n'), f(1), f(3), up(), scanKey(scan::kHome)};
    for (const KeyPress answer : answers) {
        SCOPED_TRACE(int(answer.code) * 1000 + answer.scan);
        Scenario s;
        s.pressAt(2, up());
        s.pressAt(4, right());
        s.pressAt(7, answer);
        // Sent after the answer to show that the traps are armed again.
        s.pressAt(12, down());
        EXPECT_FALSE(s.run(14));
        EXPECT_FALSE(s.program->state.exit.exitPending);
        EXPECT_EQ(s.text(18, 28, 3), "NO ");
        EXPECT_EQ(s.text(22, 5, 8), "Use the ");
        EXPECT_EQ(s.text(22, 55, 26), " keys to change a value.  ");
        EXPECT_EQ(s.program->state.menu.curItem, 1);  // Down from item 10 wrapped to item 1
        // F1 is among the answers: it must count as "any other key" and not switch the display
        // mode.
        EXPECT_FALSE(s.program->state.monitor.asciiMode);
    }
}

// Right marks the exit as pending and the question waits for the next pass, so a Left that comes
// first takes it back.
TEST(ExitConfirmation, SecondToggleBeforeTheNextPassAsksNothing) {
    Scenario s;
    s.run(1);
    s.program->state.menu.curItem = 10;
    s.program->onKeyRight();
    s.program->onKeyLeft();
    EXPECT_FALSE(s.program->state.exit.exitPending);
}

// COM2's simulated UART under a description the test changes, as a network port's changes
// when the server refuses a setting.
class RedescribedDevice final : public PortDevice {
public:
    // Keeps a reference, so the inner device must outlive this one. Register accesses go straight
    // through, and the program sees the same chip under another description.
    explicit RedescribedDevice(PortDevice& inner) : inner_(inner) {}
    std::uint8_t readRegister(int offset) override { return inner_.readRegister(offset); }
    void writeRegister(int offset, std::uint8_t value) override { inner_.writeRegister(offset, value); }
    void reset() override { inner_.reset(); }
    std::string describe() const override { return text; }
    std::string text = "rfc2217 host:2000";

private:
    PortDevice& inner_;
};

TEST(InfoLines, APortWhoseDescriptionChangesHasItsLineRedrawnOnceWithinTheFrame) {
    Scenario s;
    RedescribedDevice com2(s.com2);
    s.bus.attach(kCom2Base, &com2);
    const layout::Pos at = layout::kInfoLines[2];
    const int width = layout::kFrameRightCol - at.col;
    std::map<long, std::uint64_t> versions;
    std::map<long, std::string> lines;
    const int inside = layout::kFrameLeftCol + 1;
    // Each pass is recorded before the text is changed, so a change made in pass 20 can first show
    // in the record of pass 21.
    s.pacer.onPass([&](long pass) {
        versions[pass] = s.console.version();
        lines[pass] = s.text(at.row, inside, layout::kFrameRightCol - inside + 1);
        if (pass == 20) com2.text = "rfc2217 host:2000 (refused 2400 baud)";
        if (pass == 40) com2.text = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K7QX8-if00-port0";
        if (pass == 50) com2.text = "rfc2217 host:2000";
    });
    s.run(60);
    // The text at its column, or further left where it needs the room, up to the frame.
    auto line = [&](const std::string& text, int col = layout::kInfoLines[2].col) {
        const std::string room = std::string(col - inside, ' ') + text + std::string(width, ' ');
        return room.substr(0, layout::kFrameRightCol - inside) + g(186);
    };
    EXPECT_EQ(lines[19], line("COM2: rfc2217 host:2000"));
    EXPECT_EQ(versions[20], versions[15]) << "nothing drawn while nothing changed";
    // The line is 43 characters long, so starting 43 columns before the frame makes it end right
    // against it.
    EXPECT_EQ(lines[21], line("COM2: rfc2217 host:2000 (refused 2400 baud)", layout::kFrameRightCol - 43));
    EXPECT_GT(versions[21], versions[20]);
    EXPECT_EQ(versions[39], versions[21]) << "drawn once, not again";
    // Too long even for the full width, so the front of the path gives way to "..." and its
    // distinctive end stays.
    EXPECT_EQ(lines[41], line("COM2: ...sb-FTDI_FT232R_USB_UART_A10K7QX8-if00-port0", inside + 1))
        << "inside the frame, moved to its left edge, with the path's end";
    EXPECT_EQ(lines[51], line("COM2: rfc2217 host:2000")) << "the longer text blanked";
    EXPECT_EQ(s.text(layout::kInfoLines[1].row, layout::kInfoLines[1].col, 6), "COM1: ");
}

TEST(InfoLines, APortBlockWithNoDeviceIsNamedSo) {
    Scenario s;
    // A null device stands for an empty port block; COM1 keeps its own description.
    s.bus.attach(kCom2Base, nullptr);
    EXPECT_EQ(s.ports.describe(kCom2Base), "no device");
    EXPECT_EQ(s.ports.describe(kCom1Base), s.com1.describe());
}

// Away, the port is a chip with a dead line: after a trip to a data mode and back (a fresh
// read-back of every setting) the menu shows the settings as they were, the modem inputs
// low, and the info line says the device is away.
TEST(InfoLines, ADeviceThatGoesAwayKeepsItsSettingsOnTheScreenAndIsNamedAway) {
    Scenario s;
    Wire wire;
    wire.line = {2400, 7, true, true, false, false};  // 2400 7O1
    wire.levels = {.dtr = true, .rts = true, .cts = true, .dsr = true};
    SerialUart com1(std::make_unique<FakeSerial>(wire), s.clock);
    s.bus.attach(kCom1Base, &com1);
    // Joins the same field of several rows into one string, with a bar after each row, so a single
    // comparison covers a whole column.
    auto column = [&](int col, int width, int rows) {
        std::string text;
        for (int row = layout::kComPortRow; row < layout::kComPortRow + rows; ++row) text += s.text(row, col, width) + "|";
        return text;
    };
    std::string settingsBefore, modemBefore;
    s.pacer.onPass([&](long pass) {
        if (pass == 19) {
            settingsBefore = column(layout::kValueCol, 8, 8);
            modemBefore = column(layout::kPanelCol, 3, 5);
        }
        // Fails after the snapshots of pass 19 and well before the first F3 at pass 30, so the
        // mode trip happens with the device away.
        if (pass == 20) wire.failed = true;
    });
    s.pressAt(30, f(3));
    s.pressAt(40, f(3));
    s.run(60);
    EXPECT_EQ(settingsBefore, "COM1:   |2400    |7 BIT   |ODD     |1       |HI      |HI      |OFF     |");
    EXPECT_EQ(column(layout::kValueCol, 8, 8), settingsBefore);
    EXPECT_EQ(modemBefore, "---|HI |HI |LOW|LOW|");
    EXPECT_EQ(column(layout::kPanelCol, 3, 5), "---|LOW|LOW|LOW|LOW|");
    const layout::Pos at = layout::kInfoLines[1];
    const std::string info = "COM1: fake serial device (away, looking for it)";
    // Right-aligned like other long info lines; one extra column is read to show that the frame is
    // intact.
    EXPECT_EQ(s.text(at.row, layout::kFrameRightCol - static_cast<int>(info.size()), info.size() + 1), info + g(186));
}

}  // namespace
