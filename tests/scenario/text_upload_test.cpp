// The plain upload on the manual clock: a text file typed on COM1 with its delays after
// each character and each line, a line ending as the Return key ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/console_layout.h"
#include "support/mode_fixture.h"
#include "support/scratch_dir.h"

using namespace quintrel;
using namespace quintrel::test;

namespace {

struct Upload {
    ModeScenario s;
    std::vector<Nanos> sentAt;  // when each byte was written to the data port
    ScratchDir scratch;
    std::filesystem::path file = scratch.path / "quintrel-upload.txt";

    Upload(const std::string& text, const std::string& delays) {
        std::ofstream(file, std::ios::binary) << text;
        s.ports.setObserver([this](const PortAccess& a) {
            if (a.write && a.port == kCom1Base) sentAt.push_back(s.clock.now());
        });
        std::vector<KeyPress> keys{functionKey(9)};
        for (unsigned char c : file.string() + "\rT") keys.push_back(charKey(c));
        for (int i = 0; i < 8; ++i) keys.push_back(charKey(8));  // the delays offered
        for (unsigned char c : delays + "\r") keys.push_back(charKey(c));
        s.typeWhen([this] { return s.program->keyTraps.trap(keyF9).enabled; }, keys);
    }
    std::vector<Nanos> gaps() const {
        std::vector<Nanos> out;
        for (std::size_t i = 1; i < sentAt.size(); ++i) out.push_back((sentAt[i] - sentAt[i - 1]) / kMillisecond);
        return out;
    }
};

TEST(TextUpload, EachCharacterAndLineWaitsItsDelay) {
    struct Case {
        const char* text;
        const char* delays;
        const char* typed;
        std::vector<Nanos> gapsMs;
    };
    const Case cases[] = {
        {"ab\ncd\n", "3 20", "ab\rcd\r", {3, 3, 20, 3, 3}},
        {"ab\r\ncd", "3 20", "ab\rcd", {3, 3, 20, 3}},  // CR LF is one line end
        {"x\n\ny", "2 10", "x\r\ry", {2, 10, 10}},
        {"abc", "0 0", "abc", {1, 1}},  // no delay: one a pass, as the transmitter takes them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Upload u(c.text, c.delays);
        u.s.run(400);
        EXPECT_EQ(u.s.sent(), c.typed);
        EXPECT_EQ(u.gaps(), c.gapsMs);
        EXPECT_EQ(u.s.text(layout::kToolLineRow, 1, 30), "Sent quintrel-upload.txt as te");
    }
}

TEST(TextUpload, EscapeStopsItWhereItIs) {
    Upload u("abcdefgh", "50 50");
    u.s.typeWhen([&] { return u.sentAt.size() == 2; }, {charKey(27)});
    u.s.run(600);
    EXPECT_EQ(u.s.sent(), "ab");
    EXPECT_EQ(u.s.console.rowText(layout::kToolLineRow).substr(0, 40), "Cancelled: quintrel-upload.txt (2 B sent");
}

}  // namespace
