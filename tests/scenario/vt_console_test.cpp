#include <gtest/gtest.h>

#include <string>

#include "support/mode_fixture.h"
#include "terminal/vt_screen.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

constexpr KeyPress kCommandKey{20, 0};  // Ctrl-T

// A whole program with the VT console's screen, COM1 on a test line.
struct VtScenario : ModeScenario {
    VtScreen vt;
    explicit VtScenario(VtConsoleSettings settings = {}) {
        ProgramSettings programSettings;
        programSettings.console = settings;
        program = std::make_unique<Program>(console, keyboard, ports, pacer, programSettings);
        program->setVtScreen(&vt);
        program->setTimeSource([] { return std::string("12:00:00.000"); });
    }
    bool inConsole() const { return program->state.vt.active; }
    // Text of a row of the far side's screen, trailing blanks dropped.
    std::string vtRow(int row) const {
        std::string text;
        for (int c = 0; c < vt.cols(); ++c) {
            const char32_t ch = vt.cell(row, c).ch;
            text += ch < 0x80 ? static_cast<char>(ch) : '?';
        }
        return text.erase(text.find_last_not_of(' ') + 1);
    }
    // F8 on the main menu, then the keys once the console runs.
    void openWith(std::vector<KeyPress> keys) {
        pressAt(1, f(8));
        typeWhen([this] { return inConsole(); }, std::move(keys));
    }
};

TEST(VtConsole, F8OpensItKeysGoOutAsATerminalSendsThemAndWhatArrivesIsDrawn) {
    VtScenario s;
    s.openWith({charKey('l'), charKey('s'), charKey(13), up(), f(1)});
    s.receiveWhen([&] { return s.inConsole(); }, bytesOf("\x1b[1;31mred\x1b[0m plain\r\n\x1b[6n"));
    s.run(200);
    ASSERT_TRUE(s.inConsole());
    EXPECT_TRUE(s.vt.shown());
    // No trap takes a key while it runs: F1 and the arrows go out too.
    for (int key = 1; key <= kTrapCount; ++key) EXPECT_FALSE(s.program->keyTraps.trap(key).enabled) << key;
    // The answer to the far side's cursor query goes out behind the keys.
    EXPECT_EQ(s.sent(), "ls\r\x1b[A\x1bOP\x1b[2;1R");
    EXPECT_EQ(s.vtRow(0), "red plain");
    EXPECT_EQ(s.vt.cell(0, 0).fg, (VtColour{VtColour::indexed, 1, 0, 0, 0}));
    EXPECT_EQ(s.vt.cell(0, 4).fg, VtColour{});
    EXPECT_EQ(s.program->state.vt.bytesIn, 26u);
}

// A paste goes out whole and in order, at the line's pace: far more than the type-ahead
// would hold at once were it all taken, none lost.
TEST(VtConsole, APasteGoesOutWholeAndInOrder) {
    VtScenario s;
    std::string paste;
    for (int i = 0; i < 600; ++i) paste += static_cast<char>('a' + i % 26);
    std::vector<KeyPress> keys;
    for (char c : paste) keys.push_back(charKey(static_cast<std::uint8_t>(c)));
    s.openWith(keys);
    s.run(3000);
    EXPECT_EQ(s.sent(), paste);
}

TEST(VtConsole, TheCommandKeyTwiceSendsItOnceAndAnUnknownActionSendsNothing) {
    VtScenario s;
    s.openWith({kCommandKey, kCommandKey, charKey('a'), kCommandKey, charKey('z'), charKey('b')});
    s.run(100);
    EXPECT_EQ(s.sent(), "\x14" "ab");
    EXPECT_NE(s.program->state.vt.message.find("do nothing"), std::string::npos);
}

TEST(VtConsole, CommandKeyQuitEndsTheProgramWithTheConsoleHidden) {
    VtScenario s;
    s.openWith({kCommandKey, charKey('q')});
    EXPECT_TRUE(s.run(200));
    EXPECT_FALSE(s.vt.shown());
    EXPECT_EQ(s.sent(), "");
}

// m leaves for the main screen, every setting read back; F8 there brings back the console
// with the far side's screen as it was.
TEST(VtConsole, CommandKeyMShowsTheMainScreenAndF8ComesBack) {
    VtScenario s;
    s.openWith({});
    s.receiveWhen([&] { return s.inConsole(); }, bytesOf("kept"));
    s.typeWhen([&] { return s.vtRow(0) == "kept"; }, {charKey('x'), kCommandKey, charKey('m')});
    bool sawMainScreen = false, wasInConsole = false;
    s.pacer.onPass([&](long) {
        wasInConsole = wasInConsole || s.inConsole();
        if (wasInConsole && !s.inConsole() && s.text(2, 15, 13) == "Quintrel V2.0" && !sawMainScreen) {
            sawMainScreen = true;
            EXPECT_TRUE(s.program->keyTraps.trap(keyF8).enabled);
            s.keys.press(f(8));
        }
    });
    s.run(300);
    EXPECT_TRUE(sawMainScreen);
    EXPECT_TRUE(s.inConsole());
    EXPECT_EQ(s.vtRow(0), "kept");
    EXPECT_EQ(s.sent(), "x");
}

TEST(VtConsole, CommandKeyTogglesEchoTimestampsAndHelpAndClears) {
    VtScenario s;
    s.openWith({kCommandKey, charKey('e'), charKey('a'), kCommandKey, charKey('e'), charKey('b')});
    s.run(100);
    EXPECT_EQ(s.sent(), "ab");
    EXPECT_EQ(s.vtRow(0), "a");  // only what was typed with the echo on

    VtScenario t;
    t.openWith({kCommandKey, charKey('t')});
    t.receiveWhen([&] { return t.program->state.vt.timestamps; }, bytesOf("one\r\ntwo\r\n"));
    t.run(200);
    EXPECT_EQ(t.vtRow(0), "[12:00:00.000] one");
    EXPECT_EQ(t.vtRow(1), "[12:00:00.000] two");
    EXPECT_EQ(t.vtRow(2), "");  // the next line starts when its first byte comes
    EXPECT_EQ(t.vt.cell(0, 1).fg, (VtColour{VtColour::indexed, 6, 0, 0, 0}));
    EXPECT_EQ(t.vt.cell(1, 15).fg, VtColour{});

    VtConsoleSettings timestamped;
    timestamped.timestamps = true;  // --timestamp
    VtScenario u(timestamped);
    u.openWith({});
    u.receiveWhen([&] { return u.inConsole(); }, bytesOf("up\r\n"));
    u.run(100);
    EXPECT_EQ(u.vtRow(0), "[12:00:00.000] up");

    VtScenario h;
    h.openWith({kCommandKey, charKey('h')});
    h.typeWhen([&] { return !h.vt.overlay().empty(); }, {charKey('k'), charKey('j')});
    h.receiveWhen([&] { return h.inConsole(); }, bytesOf("gone"));
    h.typeWhen([&] { return h.program->state.vt.bytesIn == 4 && !h.sent().empty(); }, {kCommandKey, charKey('c')});
    h.run(300);
    EXPECT_TRUE(h.vt.overlay().empty());
    EXPECT_EQ(h.sent(), "j");  // the key that put the help away was not sent
    EXPECT_EQ(h.vtRow(0), "");
}

TEST(VtConsole, CommandKeyHelpListsEveryActionIncludingOnesAddedLater) {
    VtScenario s;
    bool ran = false;
    s.program->addConsoleCommand({'s', "send a file", [&] { ran = true; }});
    s.openWith({kCommandKey, charKey('s'), kCommandKey, charKey('h')});
    s.run(100);
    std::string help;
    for (const std::string& line : s.vt.overlay()) help += line + "\n";
    for (const char* action : {"q  quit", "b  send", "m  the main", "e  local echo", "t  timestamps", "c  clear",
                               "l  capture log", "h  this help", "s  send a file", "Ctrl-T  sends Ctrl-T"})
        EXPECT_NE(help.find(action), std::string::npos) << action;
    EXPECT_TRUE(ran);
}

// The break comes after the keys typed before it have gone out, however fast they were typed.
TEST(VtConsole, CommandKeyBreakHoldsTheBreakBitAQuarterSecondAfterTheKeysBeforeIt) {
    VtScenario s;
    s.openWith({charKey('a'), charKey('b'), charKey('c'), kCommandKey, charKey('b'), charKey('z')});
    long breakPasses = 0;
    std::size_t sentAtBreak = 0;
    s.pacer.onPass([&](long) {
        const bool on = (s.bus.read(kCom1Base + uart::kLineControl) & uart::kLcrBreak) != 0;
        if (on && breakPasses++ == 0) sentAtBreak = s.far.sent.size();
    });
    s.run(400);
    EXPECT_GE(breakPasses, 240);
    EXPECT_LE(breakPasses, 260);
    EXPECT_FALSE(s.bus.read(kCom1Base + uart::kLineControl) & uart::kLcrBreak);
    EXPECT_GE(sentAtBreak, 3u);
    EXPECT_EQ(s.sent().substr(0, 3), "abc") << "the last key's frame whole before the break";
}

TEST(VtConsole, CommandKeyLTurnsTheCaptureLogOffAndOn) {
    VtScenario s;
    bool running = true;
    int changes = 0;
    s.program->setLogControl({[] { return true; }, [&] { return running; }, [&](bool on) { running = on, ++changes; }});
    s.openWith({kCommandKey, charKey('l')});
    s.run(50);
    EXPECT_FALSE(running);
    EXPECT_EQ(changes, 1);

    VtScenario none;
    none.openWith({kCommandKey, charKey('l')});
    none.run(50);
    EXPECT_NE(none.program->state.vt.message.find("--log"), std::string::npos);
}

// Started in the console, the main screen and its introduction page wait until it is left.
TEST(VtConsole, AtStartTheIntroductionPageWaitsForTheMainScreen) {
    VtConsoleSettings settings;
    settings.atStart = true;
    VtScenario s(settings);
    s.passIntroPage = false;
    s.keys.type("hi");
    s.run(50);
    EXPECT_TRUE(s.inConsole());
    EXPECT_FALSE(s.program->state.menu.introShown);
    EXPECT_EQ(s.sent(), "hi");

    VtScenario m(settings);
    m.passIntroPage = false;
    m.keys.press({kCommandKey, charKey('m')});
    m.run(50);
    EXPECT_FALSE(m.inConsole());
    EXPECT_TRUE(m.program->state.menu.introShown);
    EXPECT_EQ(m.text(24, 1, 34), "      PRESS ANY KEY TO CONTINUE...");
}

TEST(VtConsole, TheStatusLineShowsThePortItsSettingsTheLampsAndTheCounts) {
    VtScenario s;
    s.openWith({charKey('a')});
    s.receiveWhen([&] { return s.inConsole(); }, bytesOf("xyz"));
    s.run(100);
    std::string status;
    for (const VtCell& cell : s.vt.status()) status += static_cast<char>(cell.ch);
    SCOPED_TRACE(status);
    EXPECT_EQ(status.rfind(" COM1 ", 0), 0u) << status;
    EXPECT_NE(status.find("9600 8N1"), std::string::npos) << status;
    EXPECT_NE(status.find("in 3 out 1"), std::string::npos) << status;
    EXPECT_EQ(s.vt.status().size(), 80u);
    const std::size_t dtr = status.find("DTR");
    ASSERT_NE(dtr, std::string::npos);
    EXPECT_NE(s.vt.status()[dtr].attrs & VtCell::reverse, 0);  // DTR low at start: an unlit lamp

    VtConsoleSettings off;
    off.statusLine = false;
    VtScenario t(off);
    t.openWith({});
    t.run(20);
    EXPECT_FALSE(t.vt.statusShown());
    EXPECT_EQ(t.vt.rows(), 25);
}

}  // namespace

// The maps (--map) in the console, both ways: what the far side's screen shows of a stream
// received, and what reaches the far side of keys typed.
TEST(VtConsole, MapsChangeWhatArrivesAndWhatIsSent) {
    struct Case {
        const char* maps;
        std::string received;
        std::vector<std::string> rows;  // the first rows of the screen
        std::vector<KeyPress> typed;
        std::string sent;
    };
    const Case cases[] = {
        {"", "a\nb\r\nc", {"a", " b", "c"}, {charKey('x'), charKey(13)}, "x\r"},
        {"INLCRNL", "a\nb", {"a", "b"}, {}, ""},
        {"ICRNL", "ab\rcd", {"ab", "  cd"}, {}, ""},
        {"IGNCR", "ab\r\ncd", {"ab", "  cd"}, {}, ""},
        {"INLCR", "ab\ncd", {"cd"}, {}, ""},
        {"OCRNL", "", {}, {charKey(13)}, "\n"},
        {"OCRCRNL", "", {}, {charKey('a'), charKey(13)}, "a\r\n"},
        {"ODELBS", "", {}, {charKey(8)}, "\x08"},
        {"OLTU,INLCRNL", "x\ny", {"x", "y"}, {charKey('q'), charKey('Q')}, "QQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maps);
        VtScenario s;
        ProgramSettings settings;
        if (*c.maps) {
            ASSERT_FALSE(settings.maps.add(c.maps).has_value());
        }
        s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, settings);
        s.program->setVtScreen(&s.vt);
        s.openWith(c.typed);
        s.receiveWhen([&] { return s.inConsole(); }, bytesOf(c.received));
        s.run(100);
        for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(s.vtRow(static_cast<int>(r)), c.rows[r]) << r;
        EXPECT_EQ(s.sent(), c.sent);
    }
}

// The rate on the status line is the port's chip's: its clock over 16 times the divisor.
TEST(VtConsole, TheStatusLineRateFollowsThePortsUartClock) {
    VtScenario s;
    ProgramSettings settings;
    settings.uartClock[1] = 14'745'600;  // eight times the PC's: divisor 12 is 76800 baud
    s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer, settings);
    s.program->setVtScreen(&s.vt);
    s.openWith({});
    s.run(20);
    std::string status;
    for (const VtCell& cell : s.vt.status()) status += static_cast<char>(cell.ch);
    EXPECT_EQ(status.rfind(" COM1 76800 8N1 ", 0), 0u) << status;
}
