#include <gtest/gtest.h>

#include <deque>

#include "support/mode_fixture.h"
#include "terminal/vt_screen.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// Bytes from outside the program, each with its sender, as a shared port gives them.
struct QueuedSource final : LineSource {
    std::deque<Byte> bytes;
    void add(const std::string& text, std::uint16_t sender) {
        for (unsigned char c : text) bytes.push_back({c, sender});
    }
    bool hasByte() const override { return !bytes.empty(); }
    Byte takeByte() override {
        const Byte b = bytes.front();
        bytes.pop_front();
        return b;
    }
};

std::string only(const std::vector<std::uint8_t>& sent, bool upper) {
    std::string picked;
    for (std::uint8_t c : sent)
        if ((c >= 'A' && c <= 'Z') == upper) picked += static_cast<char>(c);
    return picked;
}

// Keys typed in terminal mode or the data scope and a source's bytes share the
// transmitter: every byte of both reaches the line in its own order (none written over a
// byte still held), and each of the source's writes names its sender.
TEST(LineSources, InTheDataModesKeysAndASourceShareTheLineWithoutLoss) {
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal mode" : "data scope");
        ModeScenario s;
        QueuedSource source;
        source.add("HELLOWORLD", 3);
        s.ports.setLineSource(kCom1Base, &source);
        s.enterMode(terminal);
        auto inMode = [&] { return terminal ? s.inTerminal() : s.inScope(); };
        s.typeWhen(inMode, {charKey('x'), charKey('y'), charKey('z')});
        s.run(200);
        ASSERT_TRUE(inMode());
        EXPECT_EQ(s.far.sent.size(), 13u);
        EXPECT_EQ(only(s.far.sent, false), "xyz");
        EXPECT_EQ(only(s.far.sent, true), "HELLOWORLD");
        int fromSource = 0;
        for (const PortAccess& a : s.log)
            if (a.write && a.port == kCom1Base && a.sender != 0) {
                EXPECT_EQ(a.sender, 3);
                ++fromSource;
            }
        EXPECT_EQ(fromSource, 10);
        EXPECT_FALSE(source.hasByte());
    }
}

// Where the bytes go out from the main screen: on either port, whatever is selected,
// except that the selected port's AUTO INC and AUTO REP keep their pattern whole, and not
// into a break held on the line.
TEST(LineSources, OnTheMainScreenOnlyTheSelectedPortsAutoTestHoldsThemBack) {
    struct Case {
        const char* name;
        int testMode;
        bool onCom2;  // the source is COM2's (COM1 stays selected)
        bool sent;
        bool breakHeld = false;  // on the source's port
    };
    const Case cases[] = {
        {"TEST OFF", 0, false, true},     {"MANUAL", 1, false, true},       {"AUTO INC", 2, false, false},
        {"AUTO REP", 3, false, false},    {"COM2 beside COM1's AUTO INC", 2, true, true},
        {"a break held", 0, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeScenario s;
        s.run(1);
        Program& p = *s.program;
        QueuedSource source;
        source.add("AT\r", 1);
        s.ports.setLineSource(c.onCom2 ? kCom2Base : kCom1Base, &source);
        p.state.monitor.testMode = static_cast<std::int16_t>(c.testMode);
        const std::uint16_t lcr = (c.onCom2 ? kCom2Base : kCom1Base) + uart::kLineControl;
        if (c.breakHeld) s.ports.writePort(lcr, s.ports.readPort(lcr) | uart::kLcrBreak);
        for (int pass = 0; pass < 50; ++pass) {
            s.clock.advance(kMillisecond);
            p.sendSourceBytes();
        }
        s.ports.readPort(kCom1Base + uart::kLineStatus);  // the lines catch up
        s.ports.readPort(kCom2Base + uart::kLineStatus);
        std::string line;  // a held break reaches the far end as 0 bytes
        for (std::uint8_t b : c.onCom2 ? s.line2.sent : s.far.sent)
            if (b != 0) line += static_cast<char>(b);
        EXPECT_EQ(line, c.sent ? "AT\r" : "");
        EXPECT_EQ(source.hasByte(), !c.sent);
    }
}

// The VT console gives a source the line as the other data screens do, but not while its
// break (the command key and b) holds the line: no source byte is written meanwhile, and
// every one goes out after it.
TEST(LineSources, InTheVtConsoleTooButNotIntoItsBreak) {
    ModeScenario s;
    VtScreen vt;
    s.program = std::make_unique<Program>(s.console, s.keyboard, s.ports, s.pacer);
    s.program->setVtScreen(&vt);
    QueuedSource source;
    source.add("HELLOWORLD", 3);
    s.ports.setLineSource(kCom1Base, &source);
    auto inConsole = [&] { return s.program->state.vt.active; };
    s.pressAt(1, f(8));
    s.typeWhen(inConsole, {charKey('x'), charKey('y'), charKey('z')});
    bool breakAsked = false;
    // The break once the line is idle: a frame still being sent when it starts would be cut.
    s.typeWhen([&] { return inConsole() && s.far.sent.size() == 13; }, {KeyPress{20, 0}, charKey('b')});
    s.pacer.onPass([&](long) {
        if (breakAsked || !(s.bus.read(kCom1Base + uart::kLineControl) & uart::kLcrBreak)) return;
        breakAsked = true;
        source.add("AFTERBREAK", 4);
    });
    s.run(600);
    ASSERT_TRUE(inConsole());
    ASSERT_TRUE(breakAsked);
    EXPECT_EQ(only(s.far.sent, false).substr(0, 3), "xyz");
    EXPECT_NE(only(s.far.sent, true).find("HELLOWORLDAFTERBREAK"), std::string::npos) << only(s.far.sent, true);
    bool breakOn = false;
    for (const PortAccess& a : s.log) {
        if (a.write && a.port == kCom1Base + uart::kLineControl) breakOn = (a.value & uart::kLcrBreak) != 0;
        if (a.write && a.port == kCom1Base && a.sender != 0) {
            EXPECT_FALSE(breakOn) << "a source byte into the break";
        }
    }
}

}  // namespace
