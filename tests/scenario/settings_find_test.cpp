#include <gtest/gtest.h>

#include <memory>

#include "core/console_layout.h"
#include "devices/serial_uart.h"
#include "devices/sim_peers.h"
#include "support/fake_serial.h"
#include "support/scenario.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

// F5 on COM1 with a far end on its line, run on the manual clock until the find has said
// what it found. Passes are milliseconds of line time.
struct FindScenario : Scenario {
    FindScenario() {
        pressAt(2, f(5));
        keys.when([this] { return done(); }, {});
    }
    bool listening() const { return text(24, 1, 12) == "Listening at"; }
    bool done() const {
        return pacer.passes() > 3 && !listening() && !row24().empty();
    }
    std::string row24() const {
        const std::string t = console.rowText(24);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    // Runs until the find is over, passes to spare; returns the passes it took.
    long find(long bound) {
        long endedAt = 0;
        pacer.onPass([this, &endedAt](long pass) {
            if (!endedAt && pass > 3 && done()) endedAt = pass;
        });
        run(bound);
        return endedAt;
    }
    std::string settings() const { return text(10, 28, 4) + " " + text(11, 28, 5) + " " + text(12, 28, 4); }
};

struct FarEnd {
    const char* name;
    int rate;
    std::uint8_t lcr;
    std::string settings;  // the menu's fields after the find
    const char* row24Start;
};

TEST(SettingsFind, FindsEachTalkersSettings) {
    const FarEnd cases[] = {
        {"2400 7E1", 2400, 0x1A, "2400 7 BIT EVEN", "COM1: 2400 7E1, "},
        {"9600 8N1", 9600, 0x03, "9600 8 BIT NONE", "COM1: 9600 8N1, "},
        {"1200 8O1", 1200, 0x0B, "1200 8 BIT ODD ", "COM1: 1200 8O1, "},
        {"300 7E1", 300, 0x1A, "300  7 BIT EVEN", "COM1: 300 7E1, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FindScenario s;
        SimTalker talker(PeerSettings{c.rate, c.lcr});
        s.com1.connect(&talker);
        const long took = s.find(30000);
        ASSERT_GT(took, 0) << s.row24();
        EXPECT_LE(took, 10000);
        EXPECT_EQ(s.settings(), c.settings);
        EXPECT_EQ(s.row24().rfind(c.row24Start, 0), 0u) << s.row24();
        EXPECT_LE(s.program->state.tools.findSteps, 20);
        for (int key : kToolKeys) EXPECT_TRUE(s.program->keyTraps.trap(key).enabled);
    }
}

// Nothing on the line, or a device that decodes every setting alike: the settings go back
// as they were and row 24 says why.
TEST(SettingsFind, SilenceOrALineAlikeAtEverySettingLeavesTheSettings) {
    {
        FindScenario s;
        s.poke(kCom1Base + 3, 0x1B);  // 8E1 at 9600
        const long took = s.find(10000);
        ASSERT_GT(took, 0);
        EXPECT_EQ(s.row24(), "Nothing heard on COM1: settings as they were");
        EXPECT_EQ(s.settings(), "9600 8 BIT EVEN");
        EXPECT_EQ(s.bus.read(kCom1Base + 3), 0x1B);
    }
    {
        FindScenario s;
        Wire wire;
        SerialUart uart(std::make_unique<FakeSerial>(wire), s.clock);
        s.bus.attach(kCom1Base, &uart);
        // The device gives a line of text now and then, the same at every setting.
        s.pacer.onPass([&](long pass) {
            if (pass % 200 == 0)
                for (char c : SimTalker::lineText(static_cast<int>(pass))) wire.incoming.push_back(c);
        });
        const long took = s.find(20000);
        ASSERT_GT(took, 0);
        EXPECT_NE(s.row24().find("reads alike at every rate"), std::string::npos) << s.row24();
        EXPECT_EQ(s.settings(), "9600 8 BIT NONE");
    }
}

// A device that goes away hears nothing at any setting, which is no evidence for one (nor
// the silence of the line before it went): the find stops at once, the settings go back and row 24 says why; a device away at the
// start is not listened to at all.
TEST(SettingsFind, ADeviceAwayStopsItAndPutsTheSettingsBack) {
    const struct {
        const char* name;
        long awayAt;  // the pass the device goes away in; F5 comes at pass 2
        std::string row24;
    } cases[] = {
        {"while it listens", 1500, "Find stopped on COM1: its device went away; settings as they were"},
        {"before it starts", 1, "Find stopped on COM1: its device is away; settings as they were"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FindScenario s;
        Wire wire;
        SerialUart uart(std::make_unique<FakeSerial>(wire), s.clock);
        s.bus.attach(kCom1Base, &uart);
        s.poke(kCom1Base + 3, 0x1B);  // 8E1 at 9600
        long endedAt = 0;
        s.pacer.onPass([&](long pass) {
            if (pass == c.awayAt) wire.failed = true;
            if (!endedAt && pass > 3 && s.done()) endedAt = pass;
        });
        s.run(30000);
        ASSERT_GT(endedAt, 0) << s.row24();
        EXPECT_LT(endedAt, c.awayAt + 100);
        EXPECT_EQ(s.row24(), c.row24);
        EXPECT_EQ(s.settings(), "9600 8 BIT EVEN");
        EXPECT_EQ(s.bus.read(kCom1Base + 3), 0x1B);
        for (int key : kToolKeys) EXPECT_TRUE(s.program->keyTraps.trap(key).enabled);
    }
}

// A talker that falls silent once its rate is found: the formats that heard nothing say
// nothing against the one that did, so none reads clearly best.
TEST(SettingsFind, FormatsThatHeardNothingMakeNoneBest) {
    FindScenario s;
    SimTalker talker(PeerSettings{9600, 0x02});  // 7N1
    s.com1.connect(&talker);
    s.pacer.onPass([&](long) {
        if (s.text(24, 1, 21) == "Listening at 9600 7E1") s.com1.connect(nullptr);
    });
    ASSERT_GT(s.find(60000), 0) << s.row24();
    EXPECT_EQ(s.row24(), "No setting reads clearly best on COM1: settings as they were");
    EXPECT_EQ(s.settings(), "9600 8 BIT NONE");
}

// Any key stops the find (not one typed before it); the settings are as they were.
TEST(SettingsFind, AKeyStopsItAndPutsTheSettingsBack) {
    FindScenario s;
    s.keys.type("xy");
    SimTalker talker(PeerSettings{2400, 0x1A});
    s.com1.connect(&talker);
    s.keys.when([&] { return s.listening() && s.pacer.passes() > 1500; }, {charKey('q')});
    long stoppedAt = 0;
    s.pacer.onPass([&](long pass) {
        if (!stoppedAt && s.row24().rfind("Find stopped", 0) == 0) stoppedAt = pass;
    });
    s.find(5000);
    EXPECT_EQ(s.row24(), "Find stopped on COM1: settings as they were");
    EXPECT_EQ(s.settings(), "9600 8 BIT NONE");
    EXPECT_EQ(s.keyboard.typeAheadSize(), 0u);
    EXPECT_GT(stoppedAt, 1500);
    EXPECT_LT(stoppedAt, 1600);
}

}  // namespace
