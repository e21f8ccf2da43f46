#include <gtest/gtest.h>

#include "core/console_layout.h"
#include "devices/sim_lines.h"
#include "bus/uart_registers.h"
#include "support/mode_fixture.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

constexpr std::uint16_t kCom1Lcr = kCom1Base + uart::kLineControl;
constexpr std::uint16_t kCom1Lsr = kCom1Base + uart::kLineStatus;

// A started program on COM1's test line whose routines the test calls one by one.
struct Tools {
    ModeScenario s;
    // Bound to the program inside `s`, so `s` must be declared first and a `Tools` must not be
    // copied.
    Program& p = *s.program;

    Tools() {
        s.run(1);
        // Raises the pass limit after the single starting pass, because a handler may wait through
        // passes of its own: the break alone takes 250.
        s.pacer.stopAfter(100000);
    }
    // Steps item 9 until the mode comes up, and does nothing if it is already on. A mode the item
    // never reaches would loop forever.
    void setTestMode(int mode) {
        p.state.menu.curItem = 9;
        while (p.state.monitor.testMode != mode) p.onKeyRight();
    }
    std::string row(int r) const {
        const std::string t = s.console.rowText(r);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    // Main-loop passes: the steps the loop runs while no key comes.
    void passes(int n) {
        // `sendHexStep` is called only while bytes are queued and `monitorStep` only in a test
        // mode; the error poll comes last in each pass.
        for (int i = 0; i < n; ++i) {
            s.pacer.waitForNextPass();
            if (!p.state.tools.hexToSend.empty()) p.sendHexStep();
            if (p.state.monitor.testMode > 0) p.monitorStep();
            p.pollLineErrors();
        }
    }
    std::vector<std::uint8_t> sentOnCom1() {
        // Gives bytes still in the chip time to leave. At 9600 baud a ten-bit frame takes about
        // 1.04 ms, so even 16 bytes need under 17 ms.
        s.clock.advance(20 * kMillisecond);
        s.com1.advance(s.clock.now());
        return s.far.sent;
    }
};

// F6: LCR with the break bit, a quarter of a second of passes, then the LCR as it was.
TEST(LineTools, BreakHoldsTheBreakBitForAQuarterSecond) {
    Tools t;
    auto& s = t.s;
    auto& p = t.p;
    // A setting other than 8N1 shows that the old value is restored, not a fixed one. The break
    // bit is 0x40, so 0x1A becomes 0x5A in between.
    s.poke(kCom1Lcr, 0x1A);  // 7E1
    const std::size_t from = s.log.size();
    const long before = s.pacer.passes();
    p.onKeyF6();
    std::vector<PortAccess> lcr;
    for (std::size_t i = from; i < s.log.size(); ++i)
        if (s.log[i].port == kCom1Lcr) lcr.push_back(s.log[i]);
    const std::vector<PortAccess> expected{{false, kCom1Lcr, 0x1A}, {true, kCom1Lcr, 0x5A}, {true, kCom1Lcr, 0x1A}};
    EXPECT_EQ(lcr, expected);
    // 250 passes for a quarter of a second means a pass counts as one millisecond.
    EXPECT_EQ(s.pacer.passes() - before, 250);
    EXPECT_EQ(t.row(24), "Break sent on COM1 (0.25 s)");
    // A tool key left held or disabled after the break would no longer respond.
    for (int key : kToolKeys) EXPECT_TRUE(p.keyTraps.trap(key).enabled && !p.keyTraps.trap(key).held);
}

TEST(LineTools, BreakOnACableShowsInTheOtherPortsLineStatus) {
    Tools t;
    auto& s = t.s;
    auto& p = t.p;
    NullModemCable cable(s.com1, s.com2);
    s.com1.connect(&cable);
    s.com2.connect(&cable);
    p.onKeyF6();
    s.clock.advance(5 * kMillisecond);
    // The break is already over here, but the UART keeps its break flag until the line status is
    // read. The break itself arrives as a zero byte, checked below.
    const std::uint8_t lsr = s.bus.read(kCom2Base + uart::kLineStatus);
    EXPECT_TRUE(lsr & uart::kLsrBreak) << int(lsr);
    EXPECT_EQ(s.bus.read(kCom2Base + uart::kData), 0);
}

// F7: what is typed at the prompt, what reaches the line and what row 24 says.
TEST(LineTools, HexPromptSendsGoodBytesAndNamesABadToken) {
    Tools t;
    struct Case {
        const char* name;
        std::string typed;
        std::vector<std::uint8_t> sent;
        std::string row24;
    };
    std::string tooMany, oneDigitTooMany;
    for (int i = 0; i < 20; ++i) tooMany += "a5 ";
    for (int i = 0; i < 17; ++i) oneDigitTooMany += "5 ";
    const Case cases[] = {
        {"good", "1B 5B 41 0d\r", {0x1B, 0x5B, 0x41, 0x0D}, "Sending 4 bytes on COM1"},
        {"one digit and spaces", "  7  ff \r", {0x07, 0xFF}, "Sending 2 bytes on COM1"},
        {"bad token, then Esc", std::string("1B 5G 41\r\x1b"), {}, ""},
        {"bad token mended", std::string("1B 100\r\b\b\b41\r"), {0x1B, 0x41}, "Sending 2 bytes on COM1"},
        {"empty", "\r", {}, ""},
        {"more than fit", tooMany + "\r", std::vector<std::uint8_t>(16, 0xA5), "Sending 16 bytes on COM1"},
        {"one-digit bytes past the bound, then Esc", oneDigitTooMany + "\r\x1b", {}, ""},
        {"one-digit bytes past the bound mended", oneDigitTooMany + "\r\b\b\r", std::vector<std::uint8_t>(16, 0x05),
         "Sending 16 bytes on COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools t;
        t.s.keys.type(c.typed);
        t.p.onKeyF7();
        EXPECT_EQ(t.row(24), c.row24);
        t.passes(40);
        EXPECT_EQ(t.sentOnCom1(), c.sent);
        EXPECT_TRUE(t.p.state.tools.hexToSend.empty());
    }
}

TEST(LineTools, HexPromptSaysWhyItDidNotSendOnItsRow) {
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "5 ";
    const struct {
        std::string typed, note, shown;
    } cases[] = {
        {"1B 5G", "not a byte", "Send (hex): 1B 5G   not a byte: 5G"},
        {seventeen, "at most", "Send (hex): " + seventeen + "   at most 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Tools t;
        auto& s = t.s;
        s.keys.type(c.typed);
        s.keys.press(charKey(13));
        s.keys.when([&] { return t.row(24).find(c.note) != std::string::npos; }, {charKey(27)});
        std::string shown;
        s.keys.when([&] { shown = t.row(24); return shown.find(c.note) != std::string::npos; }, {});
        t.p.onKeyF7();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(t.row(24), "");
    }
}

// With a test mode on and the echo on, the bytes show in the Xmit field, one a pass.
TEST(LineTools, HexBytesShowInTheTransmitFieldOneAPass) {
    Tools t;
    auto& s = t.s;
    auto& p = t.p;
    t.setTestMode(1);
    s.keys.type("1B 5B 41 0D\r");
    p.onKeyF7();
    std::vector<long> sentAt;
    // The bound of 40 ends the loop even if the queue never empties.
    for (int i = 0; i < 40 && !p.state.tools.hexToSend.empty(); ++i) {
        const std::size_t before = p.state.tools.hexToSend.size();
        t.passes(1);
        if (p.state.tools.hexToSend.size() < before) sentAt.push_back(s.pacer.passes());
    }
    // Four passes that shortened a queue of four bytes mean that none sent two.
    ASSERT_EQ(sentAt.size(), 4u);
    // Each byte is shown as its high digit above its low one: 1B 5B 41 0D gives "1540" over
    // "BB1D".
    EXPECT_EQ(s.text(layout::kMonitorRow, layout::kXmitFieldCol, 4), "1540");
    EXPECT_EQ(s.text(layout::kMonitorLowRow, layout::kXmitFieldCol, 4), "BB1D");
    EXPECT_EQ(t.sentOnCom1(), (std::vector<std::uint8_t>{0x1B, 0x5B, 0x41, 0x0D}));
}

// Row 23: the counts of the errors the line-status reads found, blank while there are none.
TEST(LineTools, ErrorLineCountsReceivedFramesWithErrors) {
    Tools t;
    struct Case {
        const char* name;
        std::uint8_t chipLcr;
        std::uint8_t sentLcr;
        std::vector<std::uint8_t> bytes;
        bool together;  // all in one pass: each overruns the one before
        std::string row23;
    };
    const Case cases[] = {
        {"clean", 0x03, 0x03, {0x41, 0x42}, false, ""},
        {"parity", 0x1B, 0x0B, {0x41, 0x42, 0x43}, false,
         "COM1 line errors: framing 0  parity 3  overrun 0  break 0"},
        {"framing", 0x03, 0x1B, {0x41}, false, "COM1 line errors: framing 1  parity 0  overrun 0  break 0"},
        {"break", 0x02, 0x03, {0x00}, false, "COM1 line errors: framing 1  parity 0  overrun 0  break 1"},
        {"overrun", 0x03, 0x03, {0x41, 0x42, 0x43}, true,
         "COM1 line errors: framing 0  parity 0  overrun 1  break 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tools t;
        t.setTestMode(1);
        t.s.poke(kCom1Lcr, c.chipLcr);
        const auto sent = uart::FrameFormat::fromRegisters(c.sentLcr, 12);
        for (std::uint8_t b : c.bytes) {
            t.s.far.send(b, t.s.clock.now(), sent);
            if (c.together) continue;
            t.s.clock.advance(2 * kMillisecond);
            t.passes(1);
        }
        t.s.clock.advance(5 * kMillisecond);
        t.passes(2);
        EXPECT_EQ(t.row(23), c.row23);
    }
}

// The counts stay with their port; reads of an empty bus (bit 7 set) are no chip's errors.
TEST(LineTools, ErrorLineIgnoresAnEmptyBus) {
    Tools t;
    auto& s = t.s;
    auto& p = t.p;
    t.setTestMode(1);
    // Detaches the chip after the test mode is on, so the passes below poll an address where
    // nothing answers.
    s.bus.attach(kCom1Base, nullptr);
    t.passes(3);
    EXPECT_EQ(t.row(23), "");
    // Zero means that no port has been recorded as having errors, which goes further than the
    // blank row.
    EXPECT_EQ(p.state.tools.errorPort, 0);
}

}  // namespace
