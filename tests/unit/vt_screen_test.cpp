#include <gtest/gtest.h>

#include <string>

#include "terminal/key_decoder.h"
#include "terminal/vt_screen.h"

using namespace quintrel;

namespace {

KeyPress withMods(KeyPress key, std::uint8_t mods) {
    key.mods = mods;
    return key;
}
KeyPress typed(char32_t ch, std::uint8_t code) {
    KeyPress key = charKey(code);
    key.ch = ch;
    return key;
}

std::string bytesOf(VtScreen& vt, const KeyPress& key, bool bs = false) {
    vt.output().clear();
    vt.sendKey(key, bs);
    std::string out = vt.output();
    vt.output().clear();
    return out;
}

// The bytes a terminal sends for each key, in the far side's normal modes and with the
// cursor keys in application mode (DECCKM), as the far side has set them.
TEST(VtScreen, KeysGoOutAsATerminalSendsThem) {
    struct Case {
        const char* name;
        KeyPress key;
        std::string normal;
        std::string application;  // empty: the same as normal
    };
    const Case cases[] = {
        {"letter", charKey('a'), "a", ""},
        {"letter typed", typed('a', 'a'), "a", ""},
        {"Return", charKey(13), "\r", ""},
        {"Tab", charKey(9), "\t", ""},
        {"Esc", typed(27, 27), "\x1b", ""},
        {"Ctrl-C", typed(3, 3), "\x03", ""},
        {"Ctrl-Space", scanKey(scan::kCtrl2), std::string(1, '\0'), ""},
        {"Backspace (DEL)", typed(0x7F, 8), "\x7f", ""},
        {"Ctrl-H", typed(8, 8), "\x08", ""},
        {"Up", scanKey(scan::kUp), "\x1b[A", "\x1bOA"},
        {"Down", scanKey(scan::kDown), "\x1b[B", "\x1bOB"},
        {"Right", scanKey(scan::kRight), "\x1b[C", "\x1bOC"},
        {"Left", scanKey(scan::kLeft), "\x1b[D", "\x1bOD"},
        {"Shift-Up", withMods(scanKey(scan::kUp), key_mods::kShift), "\x1b[1;2A", ""},
        {"Ctrl-Right", withMods(scanKey(scan::kRight), key_mods::kCtrl), "\x1b[1;5C", ""},
        {"Home", scanKey(scan::kHome), "\x1b[H", "\x1bOH"},
        {"End", scanKey(scan::kEnd), "\x1b[F", "\x1bOF"},
        {"PgUp", scanKey(scan::kPageUp), "\x1b[5~", ""},
        {"PgDn", scanKey(scan::kPageDown), "\x1b[6~", ""},
        {"Insert", scanKey(scan::kInsert), "\x1b[2~", ""},
        {"Delete", scanKey(scan::kDelete), "\x1b[3~", ""},
        {"F1", functionKey(1), "\x1bOP", ""},
        {"F4", functionKey(4), "\x1bOS", ""},
        {"F5", functionKey(5), "\x1b[15~", ""},
        {"F10", functionKey(10), "\x1b[21~", ""},
        {"F12", functionKey(12), "\x1b[24~", ""},
        {"Shift-Tab", scanKey(scan::kShiftTab), "\x1b[Z", ""},
        {"Alt+x", withMods(typed('x', 0), key_mods::kAlt), "\x1bx", ""},
        {"Alt+Backspace", withMods(typed(0x7F, 8), key_mods::kAlt), "\x1b\x7f", ""},
        {"e acute", typed(U'\u00e9', 130), "\xc3\xa9", ""},
        {"euro (no PC character)", KeyPress{0, 0, 0, U'\u20ac'}, "\xe2\x82\xac", ""},
        {"unknown key", unknownKey(), "", ""},
    };
    for (bool application : {false, true}) {
        VtScreen vt;
        if (application) vt.feed("\x1b[?1h");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (application ? " (application)" : ""));
            EXPECT_EQ(bytesOf(vt, c.key), application && !c.application.empty() ? c.application : c.normal);
        }
    }
    VtScreen vt;
    EXPECT_EQ(bytesOf(vt, typed(0x7F, 8), true), "\x08");  // --backspace bs
    EXPECT_EQ(bytesOf(vt, charKey(8), true), "\x08");      // a script's Backspace
}

// The decoder keeps what the terminal said beyond the PC's key: modifiers and the character.
TEST(VtScreen, DecodedKeysCarryTheirModifiersAndCharacter) {
    struct Case {
        const char* bytes;
        std::string sent;
    };
    const Case cases[] = {
        {"\x1b[1;5A", "\x1b[1;5A"}, {"\x1b[1;2D", "\x1b[1;2D"}, {"\x1b[3;5~", "\x1b[3;5~"},
        {"\x7f", "\x7f"},           {"\x08", "\x08"},           {"\x1b" "b", "\x1b" "b"},
        {"\xe2\x82\xac", "\xe2\x82\xac"}, {"\x1b[Z", "\x1b[Z"}, {"\x1bOP", "\x1bOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        KeyDecoder d;
        d.feed(c.bytes, 0);
        KeyPress key;
        ASSERT_TRUE(d.next(key, KeyDecoder::kEscapeTimeout));
        VtScreen vt;
        EXPECT_EQ(bytesOf(vt, key), c.sent);
    }
}

TEST(VtScreen, HoldsTheFarSidesCellsAndAnswersItsQueries) {
    VtScreen vt;
    vt.setHostSize(10, 30);
    EXPECT_EQ(vt.rows(), 9);  // the status line takes the bottom row
    vt.setStatusShown(false);
    EXPECT_EQ(vt.rows(), 10);
    vt.feed("a\x1b[1;31mb\x1b[0m\x1b[3;5H\xe4\xb8\xad!");
    EXPECT_EQ(vt.cell(0, 0).ch, U'a');
    const VtCell b = vt.cell(0, 1);
    EXPECT_EQ(b.ch, U'b');
    EXPECT_EQ(b.attrs, VtCell::bold);
    EXPECT_EQ(b.fg, (VtColour{VtColour::indexed, 1, 0, 0, 0}));
    EXPECT_EQ(vt.cell(2, 4).ch, U'\u4e2d');
    EXPECT_EQ(vt.cell(2, 4).width, 2);
    EXPECT_EQ(vt.cell(2, 5).width, 0);  // the right half of the wide character
    EXPECT_EQ(vt.cell(2, 6).ch, U'!');
    EXPECT_EQ(vt.cursorRow(), 2);
    EXPECT_EQ(vt.cursorCol(), 7);
    vt.feed("\x1b[6n");  // where is the cursor?
    EXPECT_EQ(vt.output(), "\x1b[3;8R");
}

// A note of the console's own (a timestamp) in its colour, and the far side's pen after it
// as it was.
TEST(VtScreen, ALocalNoteLeavesTheFarSidesPenAsItWas) {
    VtScreen vt;
    vt.feed("\x1b[4;44;38;5;200m");
    vt.writeLocal("T", 6);
    vt.feed("x");
    const VtCell note = vt.cell(0, 0), x = vt.cell(0, 1);
    EXPECT_EQ(note.fg, (VtColour{VtColour::indexed, 6, 0, 0, 0}));
    EXPECT_EQ(note.attrs, 0);
    EXPECT_EQ(x.fg, (VtColour{VtColour::indexed, 200, 0, 0, 0}));
    EXPECT_EQ(x.bg, (VtColour{VtColour::indexed, 4, 0, 0, 0}));
    EXPECT_EQ(x.attrs, VtCell::underline);
}

}  // namespace
