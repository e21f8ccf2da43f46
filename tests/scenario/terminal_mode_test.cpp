#include <gtest/gtest.h>

#include "support/mode_fixture.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// A cell in normal video, 7 on 0. Echoed keys are the opposite, 0 on 7, so a comparison with this
// cell also shows where an echo ended.
constexpr Cell kBlank{' ', 7, 0};
const char* const kHelp = "F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu";

// Compares glyph and both colours cell by cell, because text alone would not tell an echoed key
// from a received byte. The cast to an unsigned byte lets codes above 127, such as 0xE1, match
// where char is signed. An empty text checks no cell.
void expectText(const Scenario& s, int row, int col, const std::string& text, int fg, int bg) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Cell& c = s.console.cell(row, col + static_cast<int>(i));
        EXPECT_EQ(c.glyph, static_cast<std::uint8_t>(text[i])) << row << "," << col + i;
        EXPECT_EQ(c.fg, fg) << row << "," << col + i;
        EXPECT_EQ(c.bg, bg) << row << "," << col + i;
    }
}

TEST(TerminalMode, EntryDrawsTheHelpLineAndSetsTheTraps) {
    ModeScenario s;
    s.enterMode(true);
    s.run(20);
    ASSERT_TRUE(s.inTerminal());
    // The help line is 50 characters long, so 30 spaces complete the row and prove that nothing of
    // the main screen is left behind it.
    EXPECT_EQ(s.text(1, 1, 80), kHelp + std::string(80 - 50, ' '));
    for (int r = 2; r <= 25; ++r) EXPECT_EQ(s.text(r, 1, 80), std::string(80, ' ')) << r;
    EXPECT_EQ(s.console.cursorRow(), 3);
    EXPECT_EQ(s.console.cursorCol(), 1);
    const KeyTrapTable& t = s.program->keyTraps;
    for (int key : {keyF1, keyF2, keyF3}) {
        EXPECT_TRUE(t.trap(key).enabled && !t.trap(key).held) << key;
    }
    // The arrows have no use in this mode, but their traps stay enabled and held: a press is
    // remembered and acted on after the mode is left.
    for (int key : {keyUp, keyLeft, keyRight, keyDown}) EXPECT_TRUE(t.trap(key).enabled && t.trap(key).held) << key;
    EXPECT_FALSE(t.trap(keyF4).enabled);
}

// Every key is sent as one byte; the echo is the key's text in ASCII, two digits and a
// space in HEX, all in reverse video.
struct SendCase {
    const char* name;
    KeyPress key;
    // The character code, or 0 for a key that has none.
    std::uint8_t byte;
    std::string asciiEcho;  // cells from (3, 1); empty when the echo only moves the cursor
    int asciiCursorRow, asciiCursorCol;
    std::string hexEcho;
};

TEST(TerminalMode, KeysAreSentAsOneByteAndEchoedInBothDisplays) {
    // The braces in std::string{'\0', 62} make a string of two characters, a zero and the scan
    // code. Parentheses would mean "zero copies of character 62" and give an empty string.
    const SendCase cases[] = {
        {"letter", charKey('a'), 'a', "a", 3, 2, "61 "},
        {"F4 (no character code)", f(4), 0, std::string{'\0', 62}, 3, 3, "00 "},
        {"Home", scanKey(scan::kHome), 0, std::string{'\0', 71}, 3, 3, "00 "},
        {"F10", f(10), 0, std::string{'\0', 68}, 3, 3, "00 "},
        {"Ctrl-C", charKey(3), 3, glyph(3), 3, 2, "03 "},
        {"Enter", enter(), 13, "", 4, 1, "0D "},
        {"byte above 127", charKey(0xE1), 0xE1, glyph(0xE1), 3, 2, "E1 "},
        {"Shift-Tab", scanKey(scan::kShiftTab), 0, std::string{'\0', 15}, 3, 3, "00 "},
        {"Alt+a", scanKey(30), 0, std::string{'\0', 30}, 3, 3, "00 "},
        {"a key the decoder does not know", unknownKey(), 0, std::string{'\0', '\0'}, 3, 3, "00 "},
    };
    for (const auto& c : cases) {
        // A new scenario for each key and display, so that the echo starts at (3, 1) every time.
        for (bool ascii : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ascii ? " ASCII" : " HEX"));
            ModeScenario s;
            if (!ascii) {  // HEX display in terminal mode: F1 inside the mode
                s.enterMode(true);
                s.typeWhen([&] { return s.inTerminal(); }, {f(1)});
                // The key waits until the F1 before it has taken effect; otherwise it could still
                // be echoed in ASCII.
                s.typeWhen([&] { return s.inTerminal() && !s.program->state.monitor.asciiMode; }, {c.key});
            } else {
                s.enterMode(true);
                s.typeWhen([&] { return s.inTerminal(); }, {c.key});
            }
            s.run(30);
            ASSERT_TRUE(s.inTerminal());
            EXPECT_EQ(s.far.sent, std::vector<std::uint8_t>{c.byte});
            const std::string echo = ascii ? c.asciiEcho : c.hexEcho;
            expectText(s, 3, 1, echo, 0, 7);
            // The cell after the echo must be in normal video. For Enter in ASCII the echo is
            // empty, so this checks (3, 1) itself.
            EXPECT_EQ(s.console.cell(3, 1 + static_cast<int>(echo.size())), kBlank);
            EXPECT_EQ(s.console.cursorRow(), ascii ? c.asciiCursorRow : 3);
            // In HEX every key takes three cells, so the cursor ends in column 4 of row 3, even
            // for Enter, which is shown as "0D " and starts no new row.
            EXPECT_EQ(s.console.cursorCol(), ascii ? c.asciiCursorCol : 4);
            // The reverse video of the echo must not stay set, or received bytes would be drawn in
            // it too.
            EXPECT_EQ(s.console.foreground(), 7);
            EXPECT_EQ(s.console.background(), 0);
        }
    }
}

TEST(TerminalMode, WithoutEchoKeysAreSentAndNothingIsDrawn) {
    ModeScenario s;
    s.enterMode(true);
    s.typeWhen([&] { return s.inTerminal(); }, {f(2)});
    // Waits for the flag rather than a number of passes, so that neither letter is handled while
    // echo is still on.
    s.typeWhen([&] { return s.inTerminal() && !s.program->state.monitor.localEcho; },
               {charKey('x'), charKey('y')});
    s.run(40);
    EXPECT_EQ(s.sent(), "xy");
    EXPECT_EQ(s.text(3, 1, 80), std::string(80, ' '));
    EXPECT_EQ(s.text(1, 1, 50), kHelp);
}

// Received bytes in ASCII display, with what they leave on the screen.
TEST(TerminalMode, ReceivedControlCodesActOnTheScreen) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string row3, row4;
        int cursorRow, cursorCol;
        bool helpLineKept;
        int bells;
    };
    // Literals such as "ab\x0c" "c" are split because a hex escape takes in all hex digits that
    // follow it: unsplit, the "c" would become part of the escape.
    const Case cases[] = {
        {"plain text", "ab", "ab", "", 3, 3, true, 0},
        {"line feed shows nothing", "a\nb", "ab", "", 3, 3, true, 0},
        {"CR LF takes one new row", "ab\r\ncd", "ab", "cd", 4, 3, true, 0},
        {"form feed clears the help line too", "ab\x0c" "c", "", "", 1, 2, false, 0},
        {"bell beeps, draws nothing", "a\x07" "b", "ab", "", 3, 3, true, 1},
        {"bytes above 127 as their glyphs", "\xC9\xCD\xBB", "\xC9\xCD\xBB", "", 3, 4, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeScenario s;
        s.enterMode(true);
        s.receiveWhen([&] { return s.inTerminal(); }, bytesOf(c.bytes));
        s.run(40);
        // As many cells are compared as the expected text has; the cursor position and the help
        // line check the rest.
        EXPECT_EQ(s.text(3, 1, static_cast<int>(c.row3.size())), c.row3);
        EXPECT_EQ(s.text(4, 1, static_cast<int>(c.row4.size())), c.row4);
        EXPECT_EQ(s.console.cursorRow(), c.cursorRow);
        EXPECT_EQ(s.console.cursorCol(), c.cursorCol);
        EXPECT_EQ(s.text(1, 1, 50) == kHelp, c.helpLineKept);
        EXPECT_EQ(s.console.bellCount(), static_cast<std::uint64_t>(c.bells));
        EXPECT_EQ(s.program->state.monitor.recvByte, static_cast<std::uint8_t>(c.bytes.back()));
        if (!c.helpLineKept) {
            // The form feed moved the cursor to (1, 1), so the "c" after it is now the first cell
            // of the row that held the help line.
            EXPECT_EQ(s.text(1, 1, 80), "c" + std::string(79, ' '));
        }
    }
}

TEST(TerminalMode, HexDisplayShowsEveryByteAsTwoDigitsAndASpace) {
    ModeScenario s;
    s.enterMode(true);
    s.typeWhen([&] { return s.inTerminal(); }, {f(1)});
    // In ASCII these bytes would act on the screen or the bell; in HEX they must be shown as
    // digits, with the cursor moving on by three cells a byte.
    s.receiveWhen([&] { return s.inTerminal() && !s.program->state.monitor.asciiMode; },
                  bytesOf(std::string("\n\r\x0c\x07\xFF", 5)));
    s.run(40);
    EXPECT_EQ(s.text(3, 1, 16), "0A 0D 0C 07 FF  ");
    // Received bytes are in normal video, unlike the echo of a key.
    expectText(s, 3, 1, "0A ", 7, 0);
    EXPECT_EQ(s.text(1, 1, 50), kHelp);
    EXPECT_EQ(s.console.bellCount(), 0u);
}

// With the "x" in column 1, byte n starts in column 3n - 1. Byte 26 (0x29) starts in 77, and byte
// 27 (0x2A) would start in 80 with its second digit on the next row, so it has to move down whole.
TEST(TerminalMode, TheTwoDigitsOfAByteNeverSplitAcrossRows) {
    ModeScenario s;
    s.enterMode(true);
    // One character in ASCII shifts the HEX cells so that a byte falls on column 80.
    s.receiveWhen([&] { return s.inTerminal(); }, {'x'});
    // F1 waits until the "x" is on the screen, since in HEX it would take three cells and the byte
    // under test would no longer meet column 80.
    s.typeWhen([&] { return s.inTerminal() && s.console.cell(3, 1).glyph == 'x'; }, {f(1)});
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 27; ++i) bytes.push_back(static_cast<std::uint8_t>(0x10 + i));
    s.receiveWhen([&] { return s.inTerminal() && !s.program->state.monitor.asciiMode; }, bytes);
    s.run(80);
    EXPECT_EQ(s.text(3, 77, 4), "29  ");  // byte 26 in 77-78, its space in 79, 80 left blank
    EXPECT_EQ(s.text(4, 1, 3), "2A ");    // byte 27 whole on the next row
}

TEST(TerminalMode, DataPastRow24ScrollsTheHelpLineAwayAndLeavesRow25Blank) {
    ModeScenario s;
    s.enterMode(true);
    std::string text;
    // Rows 3 to 24 hold 22 lines, L10 to L31. The end of L31 scrolls once to make room for L32 and
    // the end of L32 scrolls again, which takes L10 from row 3 to row 1.
    for (int i = 0; i < 23; ++i) text += "L" + std::to_string(10 + i) + "\r\n";
    s.receiveWhen([&] { return s.inTerminal(); }, bytesOf(text));
    s.run(150);
    // 23 lines from row 3, each ended by 13 (the 10 is dropped): the last two line ends
    // scroll rows 1-24 up twice.
    EXPECT_EQ(s.text(1, 1, 3), "L10");
    EXPECT_EQ(s.text(22, 1, 3), "L31");
    EXPECT_EQ(s.text(23, 1, 3), "L32");
    EXPECT_EQ(s.text(24, 1, 80), std::string(80, ' '));
    EXPECT_EQ(s.text(25, 1, 80), std::string(80, ' '));
    EXPECT_EQ(s.console.cursorRow(), 24);
}

TEST(TerminalMode, F1AndF2OnlyFlipTheirFlagAndChangeLaterBytes) {
    ModeScenario s;
    s.enterMode(true);
    s.typeWhen([&] { return s.inTerminal(); }, {charKey('a')});
    // Waits until "a" has gone out, so that it is echoed in ASCII before either flag flips.
    s.typeWhen([&] { return s.inTerminal() && s.sent() == "a"; }, {f(1), f(2)});
    s.typeWhen([&] { return s.inTerminal() && !s.program->state.monitor.localEcho; }, {charKey('b')});
    s.receiveWhen([&] { return s.sent() == "ab"; }, {'c'});
    s.run(60);
    EXPECT_EQ(s.sent(), "ab");
    EXPECT_EQ(s.text(1, 1, 50), kHelp);
    EXPECT_EQ(s.text(3, 1, 5), "a63  ");  // "b" went out without echo; 'c' shown in HEX
    EXPECT_EQ(s.text(25, 1, 80), std::string(80, ' '));  // no status line drawn
    const KeyTrapTable& t = s.program->keyTraps;
    // Flipping the flags must not release the arrows, or a press made in the mode would act on the
    // menu while the terminal is still on the screen.
    for (int key : {keyUp, keyLeft, keyRight, keyDown}) EXPECT_TRUE(t.trap(key).held) << key;
}

TEST(TerminalMode, LeavingAfterF1ShowsHexAndTheNextF3OpensTheScope) {
    ModeScenario s;
    s.enterMode(true);
    s.typeWhen([&] { return s.inTerminal(); }, {f(1), f(3)});
    bool left = false;
    // Types nothing: the condition itself notes in left that the main screen came back with HEX in
    // reverse and F3 enabled, before the F3 at pass 60 opens the scope.
    s.typeWhen([&] { return (left = !s.inTerminal() && s.program->state.menu.introShown &&
                                    s.text(25, 12, 3) == "HEX" && s.console.cell(25, 12).bg == 7 &&
                                    s.program->keyTraps.trap(keyF3).enabled && !s.inScope());
               },
               {});
    s.pressAt(60, f(3));
    s.run(80);
    EXPECT_TRUE(left);
    EXPECT_FALSE(s.program->state.monitor.asciiMode);
    EXPECT_TRUE(s.inScope());
    EXPECT_EQ(s.text(1, 1, 5), "Recv:");
}

TEST(TerminalMode, AnArrowPressedSeveralTimesActsOnceAfterLeaving) {
    ModeScenario s;
    s.pressAt(1, down());  // pointer to Baud Rate, 9600
    s.pressAt(2, f(1));
    s.pressAt(3, f(3));
    // Four presses of Right, with F1 and F2 between them, to show that a held trap remembers that
    // it was pressed and not how often.
    s.typeWhen([&] { return s.inTerminal(); }, {right(), right(), f(1), right(), f(2), right()});
    s.typeWhen([&] { return s.inTerminal() && s.program->state.monitor.localEcho == false; }, {f(3)});
    s.run(60);
    ASSERT_FALSE(s.inTerminal());
    EXPECT_EQ(s.program->state.settings.baudIndex, 1);  // one step: 9600 wraps to 50
    EXPECT_EQ(s.text(10, 28, 4), "50  ");
    EXPECT_TRUE(s.far.sent.empty());  // arrows are never sent
    EXPECT_EQ(s.program->state.menu.curItem, 2);
}

// With no test mode on, the main menu leaves "h", "i" and F4 in the type-ahead, while F1 and F3
// are trapped and act at once. F4 has no trap on the main screen, so it is sent as a 0.
TEST(TerminalMode, TypeAheadFromTheMainMenuIsSentOnTheFirstPassesOneAPass) {
    ModeScenario s;
    s.pressAt(1, charKey('h'));
    s.pressAt(1, charKey('i'));
    s.pressAt(1, f(4));
    s.pressAt(2, f(1));
    s.pressAt(3, f(3));
    std::vector<std::size_t> sentAtPass;
    s.pacer.onPass([&](long) { sentAtPass.push_back(s.far.sent.size()); });
    s.run(20);
    ASSERT_TRUE(s.inTerminal());
    EXPECT_EQ(s.far.sent, (std::vector<std::uint8_t>{'h', 'i', 0}));
    // Between two passes the far end may gain one byte at most, even with three keys waiting.
    for (std::size_t i = 1; i < sentAtPass.size(); ++i) EXPECT_LE(sentAtPass[i] - sentAtPass[i - 1], 1u);
}

TEST(TerminalMode, F3LeavesAfterThePassUnderWayToAFreshMainScreen) {
    ModeScenario s;
    s.enterMode(true);
    // F3 and a key in the same poll: the key's pass still completes, with its echo.
    s.typeWhen([&] { return s.inTerminal(); }, {charKey('z')});
    // The state's keyText shows that the pass has already taken the "z", so F3 arrives while that
    // pass is under way.
    s.typeWhen([&] { return s.inTerminal() && s.program->state.terminal.keyText == "z"; }, {f(3)});
    s.run(40);
    EXPECT_FALSE(s.inTerminal());
    EXPECT_EQ(s.sent(), "z");
    EXPECT_EQ(s.text(9, 13, 8), "COM Port");
    EXPECT_EQ(s.text(10, 28, 4), "9600");
    EXPECT_EQ(s.text(24, 1, 40), std::string(40, ' '));  // no introduction page again
    const KeyTrapTable& t = s.program->keyTraps;
    // The arrows held in the mode must be released here, or the main menu would no longer react to
    // them.
    for (int key : kMainMenuKeys) EXPECT_TRUE(t.trap(key).enabled && !t.trap(key).held) << key;
}

// The receive side of a pass reads the line status once, and the data register only when
// that read shows a byte: on a chip a read of LSR clears its error bits.
TEST(TerminalMode, APassReadsTheLineStatusOnceForTheReceiveSide) {
    ModeScenario s;
    s.enterMode(true);
    s.receiveWhen([&] { return s.inTerminal(); }, bytesOf("abc"));
    s.typeWhen([&] { return s.inTerminal(); }, {charKey('k')});
    s.recordModePasses();
    s.run(30);
    // Three bytes read for "abc". The "k" was sent, not received, and stands first on the row as
    // its echo.
    EXPECT_EQ(bytesReadOneLineStatusAPass(s), 3);
    EXPECT_EQ(s.sent(), "k");
    EXPECT_EQ(s.text(3, 1, 4), "kabc");
}

// A UART whose transmitter never empties: the key is dropped after about a second of
// passes, and the mode goes on.
class StuckUart final : public PortDevice {
public:
    // A line status of 0 says that the transmitter is not empty and that no byte has arrived, so
    // the program can neither send nor receive.
    std::uint8_t readRegister(int offset) override { return offset == uart::kLineStatus ? 0x00 : 0xFF; }
    // Counts writes to the data register alone; the comparison is evaluated first and adds 0 or 1.
    void writeRegister(int offset, std::uint8_t) override { writes += offset == uart::kData; }
    std::string describe() const override { return "stuck"; }
    void reset() override {}
    int writes = 0;
};

TEST(TerminalMode, ADeadTransmitterDropsTheByteAfterAboutASecond) {
    for (bool scope : {false, true}) {
        SCOPED_TRACE(scope ? "scope" : "terminal");
        ModeScenario s;
        StuckUart stuck;
        s.bus.attach(kCom1Base, &stuck);
        s.enterMode(!scope);
        long typedAt = 0;
        // The assignment inside the condition notes the pass at which the key is typed. It also
        // has to be non-zero for the condition to hold.
        s.typeWhen([&] { return (s.inTerminal() || s.inScope()) && (typedAt = s.pacer.passes()); },
                   {charKey('a')});
        // F3 comes 1100 passes after the key, once the wait of about 1000 is over, and 1300 passes
        // in all leave time for the main screen to return.
        s.typeWhen([&] { return typedAt && s.pacer.passes() > typedAt + 1100; }, {f(3)});
        s.run(1300);
        EXPECT_EQ(stuck.writes, 0);
        EXPECT_FALSE(s.inTerminal() || s.inScope());  // F3 still works after the wait
    }
}

// Under RTS/CTS a far end may hold the transmitter for seconds: keys typed meanwhile wait
// in the type-ahead and all go out, in order, once CTS is back.
TEST(TerminalMode, UnderFlowControlKeysWaitForAHeldTransmitterAndNoneIsLost) {
    for (bool scope : {false, true}) {
        SCOPED_TRACE(scope ? "scope" : "terminal");
        ModeScenario s;
        ProgramSettings settings;
        settings.flow = {uart::Flow::none, uart::Flow::rtsCts, uart::Flow::none};
        s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, settings);
        s.com1.setFlow(uart::Flow::rtsCts);
        s.far.setInputs(s.com1, {});  // CTS low: the far end holds the transmitter
        s.enterMode(!scope);
        long typedAt = 0;
        s.typeWhen([&] { return (s.inTerminal() || s.inScope()) && (typedAt = s.pacer.passes()); },
                   {charKey('a'), charKey('b'), charKey('c')});
        s.pacer.onPass([&](long pass) {
            if (typedAt && pass == typedAt + 2500) s.far.setInputs(s.com1, {.cts = true});
        });
        s.run(2700);
        EXPECT_EQ(s.sent(), "abc");
        EXPECT_TRUE(s.inTerminal() || s.inScope());
    }
}

// A paste larger than the type-ahead, at 115200 baud: every key reaches the line in order,
// one a frame time, the passes coming as the transmitter frees rather than on the short tick.
TEST(TerminalMode, APasteLargerThanTheTypeAheadReachesTheLineWholeAtTheLinesRate) {
    ModeScenario s;
    s.setDivisor(kCom1Base, 1);
    std::string paste;
    for (std::size_t i = 0; i < 3 * Keyboard::kTypeAheadLimit; ++i) paste += static_cast<char>('!' + i % 90);
    s.enterMode(true);
    const double lineShare = s.lineShareOfPaste(paste, [&] { return s.inTerminal(); });
    EXPECT_EQ(s.sent(), paste) << s.far.sent.size() << " of " << paste.size() << " sent";
    EXPECT_GE(lineShare, 0.99);
}

}  // namespace

namespace {

// --- the maps of --map ---

// A mode scenario whose program runs with the maps of `list`.
void useMaps(ModeScenario& s, const char* list) {
    ProgramSettings settings;
    const auto refusal = settings.maps.add(list);
    ASSERT_FALSE(refusal) << *refusal;
    s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, settings);
}

// Received maps change what the ASCII display shows, before its own rules (CR a line end,
// LF not shown); ICRNL is not applied, and the HEX display shows the bytes as they came.
TEST(TerminalModeMaps, ReceivedMapsChangeWhatTheAsciiDisplayShows) {
    struct Case {
        const char* maps;
        bool ascii;
        std::string bytes;
        std::string row3, row4, row5;
    } cases[] = {
        {"INLCR", true, "ab\ncd\nef", "ab", "cd", "ef"},
        {"INLCRNL", true, "ab\ncd", "ab", "cd", ""},
        {"IGNCR,INLCR", true, "ab\r\ncd\nef", "ab", "cd", "ef"},
        {"INLCR", true, "ab\r\ncd", "ab", "", "cd"},  // CR and the CR made of LF: two line ends
        {"ICRNL", true, "ab\rcd", "ab", "cd", ""},      // as without maps
        {"INLCR,ONLCRNL", false, "a\n", "61 0A ", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maps) + " " + c.bytes);
        ModeScenario s;
        useMaps(s, c.maps);
        s.enterMode(true);
        if (!c.ascii) s.typeWhen([&] { return s.inTerminal(); }, {f(1)});
        s.receiveWhen([&] { return s.inTerminal() && s.program->state.monitor.asciiMode == c.ascii; }, bytesOf(c.bytes));
        s.run(60);
        ASSERT_TRUE(s.inTerminal());
        EXPECT_EQ(s.text(3, 1, 8), (c.row3 + std::string(8, ' ')).substr(0, 8));
        EXPECT_EQ(s.text(4, 1, 8), (c.row4 + std::string(8, ' ')).substr(0, 8));
        EXPECT_EQ(s.text(5, 1, 8), (c.row5 + std::string(8, ' ')).substr(0, 8));
    }
}

// A sent map that makes two bytes of one sends the second on the pass after, as a key of
// its own at the line's pace: nothing lost or reordered, one byte a pass, and a key typed
// just before F3 still goes out whole. The HEX echo shows the bytes sent.
TEST(TerminalModeMaps, SentMapsGoOnTheLineWholeInOrderOneByteAPass) {
    struct Case {
        const char* maps;
        std::vector<KeyPress> keys;
        std::string sent;
        std::string hexEcho;
    } cases[] = {
        {"ONLCRNL", {charKey('a'), charKey('\n'), charKey('\n'), charKey('b')}, "a\r\n\r\nb", "61 0D 0A 0D 0A 62 "},
        {"OCRCRNL", {enter(), charKey('x')}, "\r\nx", "0D 0A 78 "},
        {"OCRNL", {enter()}, "\n", "0A "},
        {"ODELBS,OLTU", {charKey(0x7F), charKey('q'), charKey('Q')}, "\x08QQ", "08 51 51 "},
        {"ONLCRNL", {charKey('\n'), f(3)}, "\r\n", ""},  // F3 in the same poll as the key
    };
    for (const Case& c : cases) {
        for (const bool ascii : {true, false}) {
            SCOPED_TRACE(std::string(c.maps) + " " + c.sent + (ascii ? " ASCII" : " HEX"));
            ModeScenario s;
            useMaps(s, c.maps);
            s.enterMode(true);
            if (!ascii) s.typeWhen([&] { return s.inTerminal(); }, {f(1)});
            s.typeWhen([&] { return s.inTerminal() && s.program->state.monitor.asciiMode == ascii; }, c.keys);
            std::vector<std::size_t> sentAtPass;
            s.pacer.onPass([&](long) { sentAtPass.push_back(s.far.sent.size()); });
            s.run(200);
            EXPECT_EQ(s.sent(), c.sent);
            for (std::size_t i = 1; i < sentAtPass.size(); ++i) ASSERT_LE(sentAtPass[i] - sentAtPass[i - 1], 1u) << i;
            if (!ascii && !c.hexEcho.empty()) expectText(s, 3, 1, c.hexEcho, 0, 7);
        }
    }
}

}  // namespace
