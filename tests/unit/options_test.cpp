#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

using namespace quintrel;
using Kind = DeviceSpec::Kind;

namespace {

ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quintrel");
    return parseOptions(static_cast<int>(args.size()), args.data());
}

TEST(Options, DefaultsAreLoopbackOnCom1AndBareSimOnCom2) {
    const auto r = parse({});
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->com1.kind, Kind::SimLoopback);
    EXPECT_EQ(r.options->com2.kind, Kind::Sim);
}

TEST(Options, DeviceForms) {
    struct Case {
        std::vector<const char*> args;
        DeviceSpec com1, com2;
    };
    const Case cases[] = {
        {{"--com1", "sim"}, {Kind::Sim, {}}, {Kind::Sim, {}}},
        {{"--com2", "sim:loopback"}, {Kind::SimLoopback, {}}, {Kind::SimLoopback, {}}},
        {{"--com1=none", "--com2=none"}, {Kind::None, {}}, {Kind::None, {}}},
        {{"--com1", "/dev/ttyUSB0"}, {Kind::Path, "/dev/ttyUSB0"}, {Kind::Sim, {}}},
        {{"--com2", "ioport"}, {Kind::SimLoopback, {}}, {Kind::IoPort, {}}},
    };
    for (const auto& c : cases) {
        const auto r = parse(c.args);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_EQ(r.options->com1, c.com1);
        EXPECT_EQ(r.options->com2, c.com2);
    }
}

TEST(Options, ErrorsNameTheOptionAndTheAcceptedForms) {
    auto r = parse({"--com1", "bogus"});
    ASSERT_FALSE(r.options);
    EXPECT_NE(r.error.find("--com1"), std::string::npos);
    EXPECT_NE(r.error.find("bogus"), std::string::npos);
    EXPECT_NE(r.error.find("sim:loopback"), std::string::npos);
    EXPECT_EQ(r.error.find('\n'), std::string::npos);

    EXPECT_FALSE(parse({"--com2"}).options);
    EXPECT_FALSE(parse({"--verbose"}).options);
    EXPECT_FALSE(parse({"--help=yes"}).options);
    EXPECT_FALSE(parse({"--com1", "/dev/ttyS0", "--com2", "/dev/ttyS0"}).options);
}

TEST(Options, HelpVersionList) {
    EXPECT_TRUE(parse({"--help"}).options->help);
    EXPECT_TRUE(parse({"--version"}).options->version);
    EXPECT_TRUE(parse({"--list"}).options->list);
}

TEST(Options, OutsideTextInErrorsIsShownEscaped) {
    const std::vector<std::vector<const char*>> cases = {
        {"--com1", "\x1b[2Jbogus"},
        {"--com2=\x1b]0;title\x07"},
        {"--\x1b[31mred"},
        {"--com1", "/dev/tty\x1b[2J", "--com2", "/dev/tty\x1b[2J"},
    };
    for (const auto& args : cases) {
        const auto r = parse(args);
        ASSERT_FALSE(r.options);
        EXPECT_EQ(r.error.find('\x1b'), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\x07'), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("\\e"), std::string::npos) << r.error;
    }
}

}  // namespace

namespace {

// Every argument list with what it gives: the options it sets or the start of its error.
TEST(Options, ArgumentListsAndTheirResults) {
    struct Case {
        std::vector<const char*> args;
        bool extendedRates;
        const char* logPath;
        const char* error;  // nullptr when the list is accepted
    };
    const Case cases[] = {
        {{}, false, "", nullptr},
        {{"--rates", "extended"}, true, "", nullptr},
        {{"--rates=extended"}, true, "", nullptr},
        {{"--log", "cap.log"}, false, "cap.log", nullptr},
        {{"--log=/tmp/q.log", "--rates", "extended", "--com1", "sim"}, true, "/tmp/q.log", nullptr},
        {{"--log", "a", "--log", "b"}, false, "b", nullptr},
        {{"--rates"}, false, "", "--rates: expected 'extended'"},
        {{"--rates", "fast"}, false, "", "--rates: expected 'extended', not 'fast'"},
        {{"--rates=standard"}, false, "", "--rates: expected 'extended', not 'standard'"},
        {{"--log"}, false, "", "--log: missing FILE"},
        {{"--log="}, false, "", "--log: missing FILE"},
        {{"--logfile", "x"}, false, "", "unknown option '--logfile'"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        const auto r = parse(c.args);
        if (c.error) {
            ASSERT_FALSE(r.options);
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
            EXPECT_EQ(r.error.find('\n'), std::string::npos);
            continue;
        }
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_EQ(r.options->extendedRates, c.extendedRates);
        EXPECT_EQ(r.options->logPath, c.logPath);
    }
}

TEST(Options, HelpNamesEveryOptionAndVersionCarriesTheLicence) {
    const std::string help = usageText();
    for (const char* word : {"--com1", "--com2", "--rates extended", "--log FILE", "--list", "--help", "--version",
                             "sim:loopback", "none", "ioport", "PATH"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    const std::string version = versionText();
    EXPECT_EQ(version.rfind("quintrel ", 0), 0u);
    EXPECT_NE(version.find("no warranty"), std::string::npos);
}

}  // namespace
