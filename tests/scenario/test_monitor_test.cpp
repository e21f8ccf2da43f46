#include <gtest/gtest.h>

#include "core/console_layout.h"
#include "devices/no_uart.h"
#include "support/mode_fixture.h"
#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

constexpr int kRecv = layout::kRecvFieldCol;
constexpr int kXmit = layout::kXmitFieldCol;
constexpr int kRow = layout::kMonitorRow;
constexpr int kLow = layout::kMonitorLowRow;

// A started program whose routines the test calls one by one on a manual clock. COM1 has
// the loop-back plug, COM2 a test line that records what it is sent.
struct Monitor : ::testing::Test {
    Scenario s;
    Program& p = *s.program;
    ProgramState::Monitor& m = p.state.monitor;

    void SetUp() override { s.run(1); }
    void stepTestMode(int step) {
        p.state.menu.curItem = 9;
        step < 0 ? p.onKeyLeft() : p.onKeyRight();
    }
    void setMode(int mode) {
        while (m.testMode != mode) stepTestMode(+1);
    }
    void useCom2() {
        p.state.menu.curItem = 1;
        p.onKeyRight();
    }
    // A frame from a far end that takes the place of COM1's plug, at COM1's format.
    test::TestLine far;
    void arrive(std::uint8_t byte) {
        if (!farOnCom1) s.com1.connect(&far);
        farOnCom1 = true;
        far.send(byte, s.clock.now());
    }
    bool farOnCom1 = false;
    // One monitor step after the line has had time for a frame at 9600 baud.
    void stepLater() {
        s.clock.advance(2 * kMillisecond);
        p.monitorStep();
    }
    // What COM2's line has received once the frames under way have ended.
    const std::vector<std::uint8_t>& sentOnCom2() {
        s.clock.advance(4 * kMillisecond);
        s.com2.advance(s.clock.now());
        return s.line2.sent;
    }
    bool reverse(int row, int col) const { return s.console.cell(row, col).bg == 7; }
    bool blank(int row) const { return s.console.rowText(row) == std::string(80, ' '); }
};

TEST_F(Monitor, TestModeStepsAndWrapsWithLabelsOnlyWhileOn) {
    stepTestMode(-1);
    EXPECT_EQ(s.text(17, 28, 8), "AUTO REP");
    stepTestMode(+1);
    EXPECT_EQ(s.text(17, 28, 8), "OFF     ");
    EXPECT_TRUE(blank(kRow));
    const char* const names[] = {"MANUAL  ", "AUTO INC", "AUTO REP", "OFF     "};
    for (const char* name : names) {
        stepTestMode(+1);
        EXPECT_EQ(s.text(17, 28, 8), name);
    }
    stepTestMode(+1);
    EXPECT_EQ(s.text(kRow, 1, 6), "Recv :");
    EXPECT_EQ(s.text(kRow, 42, 6), "Xmit :");
    EXPECT_TRUE(reverse(kRow, 1) && reverse(kRow, 47));
    EXPECT_FALSE(reverse(kRow, 7));
    EXPECT_EQ(s.console.foreground(), 7);
    EXPECT_EQ(s.console.background(), 0);
}

TEST_F(Monitor, AutoIncCountsFrom32To126AndWraps) {
    useCom2();
    setMode(2);
    for (int i = 0; i < 200; ++i) stepLater();
    const auto& sent = sentOnCom2();
    ASSERT_EQ(sent.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(sent[i], 32 + i % 95) << i;
}

TEST_F(Monitor, AutoRepRepeatsSpacesAtFirstAndTheLastManualKeyAfterIt) {
    useCom2();
    setMode(3);
    for (int i = 0; i < 3; ++i) stepLater();
    setMode(1);
    s.keys.type("q");
    stepLater();
    stepLater();  // no key: nothing
    setMode(3);
    stepLater();
    EXPECT_EQ(sentOnCom2(), (std::vector<std::uint8_t>{' ', ' ', ' ', 'q', 'q'}));
}

TEST_F(Monitor, ManualSendsOneKeyAPassAndHomeAsZero) {
    useCom2();
    setMode(1);
    stepLater();
    EXPECT_TRUE(sentOnCom2().empty());
    s.keys.press(charKey('x'));
    s.keys.press(scanKey(scan::kHome));
    stepLater();
    EXPECT_EQ(sentOnCom2(), (std::vector<std::uint8_t>{'x'}));
    stepLater();
    EXPECT_EQ(sentOnCom2(), (std::vector<std::uint8_t>{'x', 0}));
    // HEX display: 78 then 00, each high digit over its low digit.
    EXPECT_EQ(s.text(kRow, kXmit, 2), "70");
    EXPECT_EQ(s.text(kLow, kXmit, 2), "80");
    EXPECT_EQ(m.testChar, 0);
}

TEST_F(Monitor, ManualKeyTypedWhileTheTransmitterIsBusyWaitsForIt) {
    useCom2();
    setMode(1);
    s.keys.type("abc");
    // No time passes: "a" goes straight to the shift register, "b" fills the holding
    // register, and "c" must wait in the type-ahead instead of being lost.
    for (int i = 0; i < 3; ++i) p.monitorStep();
    EXPECT_EQ(s.keyboard.typeAheadSize(), 1u);
    EXPECT_EQ(m.xmitCol, 2);
    for (int i = 0; i < 3; ++i) stepLater();
    EXPECT_EQ(sentOnCom2(), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

TEST_F(Monitor, BusyTransmitterSkipsThePassInTheAutoModes) {
    useCom2();
    setMode(3);
    for (int i = 0; i < 3; ++i) p.monitorStep();
    EXPECT_EQ(m.xmitCol, 2);
    EXPECT_EQ(s.text(kRow, kXmit + 2, 1), " ");
}

TEST_F(Monitor, HexDigitsOverEachOtherWithTheReverseCursorCellBehind) {
    setMode(1);
    for (auto [byte, high, low] : {std::tuple{10, "0", "A"}, std::tuple{255, "F", "F"}}) {
        const int col = kRecv + m.recvCol;
        arrive(static_cast<std::uint8_t>(byte));
        stepLater();
        EXPECT_EQ(s.text(kRow, col, 1), high);
        EXPECT_EQ(s.text(kLow, col, 1), low);
        EXPECT_FALSE(reverse(kRow, col));
        EXPECT_TRUE(reverse(kRow, col + 1) && reverse(kLow, col + 1));
    }
}

TEST_F(Monitor, ThirtiethByteEndsTheFieldWithANormalSpaceAndTheNextStartsOver) {
    setMode(1);
    for (int i = 0; i < 30; ++i) {
        arrive(0x41);
        stepLater();
    }
    EXPECT_EQ(s.text(kRow, kRecv + 29, 1), "4");  // column 36
    EXPECT_EQ(s.text(kRow, kRecv + 30, 1), " ");  // column 37
    EXPECT_FALSE(reverse(kRow, kRecv + 30));
    EXPECT_EQ(m.recvCol, 0);
    arrive(0x42);
    stepLater();
    EXPECT_EQ(s.text(kLow, kRecv, 1), "2");
    // The cursor cell is drawn only behind a byte just shown: cell 0 after the wrap had none.
    EXPECT_TRUE(reverse(kRow, kRecv + 1));
}

TEST_F(Monitor, AsciiDisplayShowsPrintableBytesOnTheFirstRowOnly) {
    setMode(1);
    m.asciiMode = true;
    for (int byte : {10, 13, 31, 128, 200, int{'A'}, 127}) {
        arrive(static_cast<std::uint8_t>(byte));
        stepLater();
    }
    EXPECT_EQ(m.recvCol, 2);
    EXPECT_EQ(s.console.cell(kRow, kRecv).glyph, 'A');
    EXPECT_EQ(s.console.cell(kRow, kRecv + 1).glyph, 127);
    EXPECT_TRUE(reverse(kRow, kRecv + 2));
    EXPECT_TRUE(blank(kLow));
}

TEST_F(Monitor, LoopBackShowsWhatIsSentInBothFields) {
    setMode(2);
    for (int i = 0; i < 5; ++i) stepLater();
    stepLater();  // the last frame comes back
    EXPECT_EQ(s.text(kRow, kXmit, 5), "22222");
    EXPECT_EQ(s.text(kLow, kXmit, 5), "01234");
    EXPECT_EQ(s.text(kLow, kRecv, 5), "01234");
}

TEST_F(Monitor, EchoOffStillSendsButLeavesTheTransmitField) {
    useCom2();
    setMode(3);
    stepLater();
    m.localEcho = false;
    stepLater();
    stepLater();
    EXPECT_EQ(sentOnCom2().size(), 3u);
    EXPECT_EQ(m.xmitCol, 1);
    EXPECT_TRUE(reverse(kRow, kXmit + 1));
}

TEST_F(Monitor, OffBlanksBothRowsAndTheNextModeStartsAtTheFirstCell) {
    setMode(2);
    for (int i = 0; i < 4; ++i) stepLater();
    setMode(0);
    EXPECT_TRUE(blank(kRow) && blank(kLow));
    EXPECT_EQ(m.recvCol, 0);
    EXPECT_EQ(m.xmitCol, 0);
    EXPECT_EQ(m.testChar, 36);  // carried over
    setMode(3);
    stepLater();
    EXPECT_EQ(s.text(kRow, kXmit, 1), "2");
    EXPECT_EQ(s.text(kLow, kXmit, 1), "4");
}

TEST_F(Monitor, PortChangeBlanksBothFieldsAndKeepsTheModeOn) {
    setMode(2);
    for (int i = 0; i < 4; ++i) stepLater();
    useCom2();
    EXPECT_EQ(m.testMode, 2);
    EXPECT_EQ(s.text(kRow, 1, 6), "Recv :");
    EXPECT_EQ(s.text(kRow, kRecv, 30), std::string(30, ' '));
    EXPECT_EQ(s.text(kLow, kXmit, 30), std::string(30, ' '));
    EXPECT_EQ(m.recvCol + m.xmitCol, 0);
}

TEST_F(Monitor, AnAllOnesBusIsShownWithinABoundAndTheKeysStillWork) {
    NoUart none;
    s.bus.attach(kCom1Base, &none);
    setMode(1);
    const auto before = s.log.size();
    p.monitorStep();  // returns although "data ready" never clears
    std::size_t dataReads = 0;
    for (auto i = before; i < s.log.size(); ++i)
        if (!s.log[i].write && s.log[i].port == kCom1Base) ++dataReads;
    EXPECT_EQ(dataReads, 64u);
    EXPECT_EQ(s.text(kRow, kRecv, 3), "FFF");
    // The held keys are enabled again at the end of the step.
    for (int key : kMainMenuKeys) EXPECT_FALSE(p.keyTraps.trap(key).held);
}

// The cells of every row but the status line, to show that a toggle drew nothing else.
std::vector<Cell> cellsAbove25(const Console& console) {
    std::vector<Cell> cells;
    for (int row = 1; row < 25; ++row)
        for (int col = 1; col <= 80; ++col) cells.push_back(console.cell(row, col));
    return cells;
}

TEST_F(Monitor, StatusLineShowsTheToggledChoicesInReverse) {
    const auto reversedWords = [&] {
        std::string words;
        for (auto [col, word] : {std::pair{6, "ASCII"}, {12, "HEX"}, {34, "ECHO"}, {39, "NOECHO"}})
            if (reverse(25, col)) words += std::string(word) + " ";
        return words;
    };
    EXPECT_EQ(s.text(25, 3, 67), "F1=ASCII/HEX toggle   F2=Local ECHO/NOECHO toggle  F3=Terminal Mode");
    EXPECT_EQ(reversedWords(), "HEX ECHO ");
    const auto before = cellsAbove25(s.console);
    p.onKeyF1();  // test mode OFF: only the status line changes
    EXPECT_EQ(reversedWords(), "ASCII ECHO ");
    p.onKeyF2();
    EXPECT_EQ(reversedWords(), "ASCII NOECHO ");
    EXPECT_EQ(cellsAbove25(s.console), before);
    p.onKeyF1();
    p.onKeyF2();
    EXPECT_EQ(reversedWords(), "HEX ECHO ");
    EXPECT_EQ(s.text(25, 3, 67), "F1=ASCII/HEX toggle   F2=Local ECHO/NOECHO toggle  F3=Terminal Mode");
}

TEST_F(Monitor, F1WithATestModeOnBlanksTheSecondRowOnly) {
    setMode(2);
    for (int i = 0; i < 3; ++i) stepLater();
    const std::string firstRow = s.console.rowText(kRow);
    p.onKeyF1();
    EXPECT_TRUE(m.asciiMode);
    EXPECT_TRUE(blank(kLow));
    EXPECT_EQ(s.console.rowText(kRow), firstRow);
    EXPECT_EQ(m.xmitCol, 3);  // positions kept
    p.onKeyF1();
    EXPECT_TRUE(blank(kLow));
    for (int key : kMainMenuKeys) EXPECT_FALSE(p.keyTraps.trap(key).held);
}

TEST_F(Monitor, WholeProgramAutoIncOnTheLoopBack) {
    Scenario run;
    run.pressAt(1, up());
    run.pressAt(2, up());
    run.pressAt(3, right());
    run.pressAt(4, right());
    run.run(20);  // the passes come as the transmitter frees: more than one a frame time
    EXPECT_EQ(run.program->state.monitor.testMode, 2);
    EXPECT_EQ(run.text(kRow, kRecv, 5), "22222");
    EXPECT_EQ(run.text(kLow, kRecv, 5), "01234");
}

// AUTO INC and AUTO REP keep the line full at every rate of the table, the fastest
// included: each pass comes as the holding register empties, not on the short tick.
TEST(MonitorPace, TheAutoModesKeepTheLineFullAtEveryRate) {
    constexpr std::size_t kBytes = 100;
    for (int divisor : {2304, 384, 96, 12, 6, 3, 2, 1}) {
        for (int rights : {2, 3}) {  // from OFF: AUTO INC, AUTO REP
            SCOPED_TRACE("divisor " + std::to_string(divisor) + (rights == 2 ? " AUTO INC" : " AUTO REP"));
            ModeScenario s;
            s.setDivisor(kCom1Base, divisor);
            long pass = 1;
            for (KeyPress key : {up(), up()}) s.pressAt(pass++, key);
            for (int i = 0; i < rights; ++i) s.pressAt(pass++, right());
            std::optional<Nanos> firstAt, lastAt;
            s.pacer.onPass([&](long) {
                s.com1.advance(s.clock.now());
                if (!firstAt && !s.far.sent.empty()) firstAt = s.clock.now();
                if (s.far.sent.size() < kBytes) return;
                lastAt = s.clock.now();
                throw ScenarioEnd{};
            });
            s.run(30'000);
            ASSERT_TRUE(lastAt) << s.far.sent.size() << " sent";
            // AUTO REP repeats where AUTO INC, passed on the way, left off.
            const auto& sent = s.far.sent;
            for (std::size_t i = 1; i < kBytes; ++i)
                ASSERT_EQ(sent[i], rights == 2 ? 32 + (sent[0] - 32 + i) % 95 : sent.back()) << i;
            const Nanos frame = s.com1.format().frameNanos();
            EXPECT_GE(static_cast<double>(kBytes - 1) * frame / static_cast<double>(*lastAt - *firstAt), 0.99);
        }
    }
}

// MANUAL sends what is typed ahead a key a pass, at the line's rate: a paste larger than the
// type-ahead goes out whole at 115200.
TEST(MonitorPace, ManualSendsAPasteWholeAtTheLinesRate) {
    ModeScenario s;
    s.setDivisor(kCom1Base, 1);
    long pass = 1;
    for (KeyPress key : {up(), up(), right()}) s.pressAt(pass++, key);  // TEST, then MANUAL
    std::string paste;
    for (std::size_t i = 0; i < Keyboard::kTypeAheadLimit + 500; ++i) paste += static_cast<char>('a' + i % 26);
    const double lineShare = s.lineShareOfPaste(paste, [&] { return s.program->state.monitor.testMode == 1; });
    EXPECT_EQ(s.sent(), paste) << s.far.sent.size() << " of " << paste.size() << " sent";
    EXPECT_GE(lineShare, 0.99);
}

}  // namespace
