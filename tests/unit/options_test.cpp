#include <gtest/gtest.h>

#include <vector>

#include "app/options.h"

using quintrel::uart::Flow;

using namespace quintrel;
using Kind = DeviceArgument::Kind;

namespace {

ParseResult parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quintrel");
    return parseOptions(static_cast<int>(args.size()), args.data());
}

std::string shown(const std::vector<const char*>& args) {
    std::string text;
    for (const char* a : args) text += std::string(a) + " ";
    return text;
}

// Accepted command lines with the devices they bind, written back canonically.
TEST(Options, DevicesFromOptionsAndPositionals) {
    struct Case {
        std::vector<const char*> args;
        const char* com1;
        const char* com2;
        bool extendedRates;
    };
    const Case cases[] = {
        {{}, "sim:loopback", "sim", false},
        {{"--com1", "sim"}, "sim", "sim", false},
        {{"--com2", "sim:loopback"}, "sim:loopback", "sim:loopback", false},
        {{"--com1=none", "--com2=none"}, "none", "none", false},
        {{"--com2", "ioport"}, "sim:loopback", "ioport", false},
        {{"/dev/ttyUSB0"}, "/dev/ttyUSB0", "sim", false},
        {{"/dev/ttyUSB0", "tcp://host:4001"}, "/dev/ttyUSB0", "tcp://host:4001", false},
        {{"/dev/ttyUSB0@115200,8N1"}, "/dev/ttyUSB0@115200,8N1", "sim", true},
        {{"-b", "115200", "/dev/ttyUSB0"}, "/dev/ttyUSB0@115200", "sim", true},
        {{"/dev/ttyS0@2400,7E1", "-b", "4800"}, "/dev/ttyS0@4800,7E1", "sim", false},
        {{"-b", "9600"}, "sim:loopback@9600", "sim", false},
        {{"--com2", "rfc2217://host:2000@19200,7E1"}, "sim:loopback", "rfc2217://host:2000@19200,7E1", true},
        {{"--com2", "sim:talker@57600"}, "sim:loopback", "sim:talker@57600", true},
        {{"sim:cable", "sim:cable@2400"}, "sim:cable", "sim:cable@2400", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const auto r = parse(c.args);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_EQ(r.options->com1.toArgument(), c.com1);
        EXPECT_EQ(r.options->com2.toArgument(), c.com2);
        EXPECT_EQ(r.options->extendedRates, c.extendedRates);
    }
}

// Every argument list with what it gives: the options it sets or the start of its error.
TEST(Options, ArgumentListsAndTheirResults) {
    struct Case {
        std::vector<const char*> args;
        bool extendedRates;
        const char* logPath;
        const char* error;  // nullptr when the list is accepted
    };
    const Case cases[] = {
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
        {{"--verbose"}, false, "", "unknown option '--verbose' (try --help)"},
        {{"--help=yes"}, false, "", "--help takes no value"},
        {{"--com2"}, false, "", "--com2: missing DEVICE"},
        {{"--com1", "bogus"}, false, "", "--com1: bogus: unknown device 'bogus' (expected sim, sim:loopback,"},
        {{"rfc2217://host"}, false, "", "COM1: rfc2217://host: missing port (rfc2217://HOST:PORT)"},
        {{"sim", "rfc2217://[::1:2000"}, false, "", "COM2: rfc2217://[::1:2000: missing ']'"},
        {{"a", "b", "c"}, false, "", "COM1: a: unknown device 'a'"},
        {{"sim", "sim", "/dev/ttyS0"}, false, "", "a third DEVICE '/dev/ttyS0': there are only COM1 and COM2"},
        {{"-b"}, false, "", "-b: missing RATE"},
        {{"-b", "12345"}, false, "", "-b: rate 12345 is not one the 8250 makes (115200 / divisor); the nearest are 11520 and 12800"},
        {{"ioport@12345"}, false, "", "COM1: ioport@12345: rate 12345 is not one the 8250 makes (115200 / divisor); the nearest are 11520 and 12800"},
        {{"--com2", "/dev/ttyS0@100000"}, false, "", "--com2: /dev/ttyS0@100000: rate 100000 is not one the 8250 makes (115200 / divisor); the nearest are 57600 and 115200"},
        {{"/dev/ttyUSB0@fast"}, false, "", "COM1: /dev/ttyUSB0@fast: rate 'fast'"},
        {{"--com1", "/dev/ttyS0", "--com2", "/dev/ttyS0@2400"}, false, "", "--com1 and --com2 name the same device '/dev/ttyS0'"},
        {{"--com1", "sim:cable"}, false, "", "sim:cable joins COM1 and COM2"},
        {{"--map"}, false, "", "--map: missing MAPS (ICRNL,"},
        {{"--map="}, false, "", "--map: missing MAPS"},
        {{"--map", "ICRNL,OCRLF"}, false, "", "--map: 'OCRLF' is not a map"},
        {{"--map", "INLCR", "--map=INLCRNL"}, false, "", "--map: INLCR and INLCRNL both take a received LF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.args));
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

// Each port's UART clock: named, or chosen from a start rate above what the PC clock makes;
// a start rate the port's clock cannot make is refused with the nearest it does.
// A command line with the value it gives each port, or the start of its error.
template <typename T>
struct PerPortCase {
    std::vector<const char*> args;
    T com1, com2;
    const char* error;  // nullptr when accepted
};

template <typename T, std::size_t N>
void expectPerPort(const PerPortCase<T> (&cases)[N], std::array<T, 2> Options::*field) {
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const auto r = parse(c.args);
        if (c.error) {
            ASSERT_FALSE(r.options);
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
            continue;
        }
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_EQ(((*r.options).*field)[0], c.com1);
        EXPECT_EQ(((*r.options).*field)[1], c.com2);
    }
}

TEST(Options, UartClocksNamedOrChosenFromTheStartRate) {
    using Case = PerPortCase<std::uint32_t>;
    constexpr std::uint32_t pc = uart::kPcClock;
    const Case cases[] = {
        {{}, pc, pc, nullptr},
        {{"/dev/ttyUSB0@115200"}, pc, pc, nullptr},
        {{"/dev/ttyUSB0@921600"}, 14'745'600, pc, nullptr},
        {{"/dev/ttyUSB0@230400"}, 14'745'600, pc, nullptr},
        {{"-b", "3000000", "/dev/ttyUSB0"}, 48'000'000, pc, nullptr},
        {{"--com2", "rfc2217://h:1@1500000"}, pc, 48'000'000, nullptr},
        {{"--com2", "sim:loopback@1000000"}, pc, 48'000'000, nullptr},
        {{"/dev/ttyUSB0@2000000"}, 32'000'000, pc, nullptr},
        {{"--com2", "sim:talker@921600"}, pc, pc, nullptr},  // the far end's rate, not the port's
        {{"--uart-clock", "48M"}, 48'000'000, 48'000'000, nullptr},
        {{"--uart-clock=COM2:14.7456MHz"}, pc, 14'745'600, nullptr},
        {{"--uart-clock", "COM1:3686400", "--uart-clock", "COM2:24M"}, 3'686'400, 24'000'000, nullptr},
        {{"--uart-clock", "COM1:48M", "/dev/ttyUSB0@500000"}, 48'000'000, pc, nullptr},
        {{"--uart-clock", "48M", "/dev/ttyUSB0@115200"}, 0, 0,
         "COM1: /dev/ttyUSB0@115200: rate 115200 is not one a 48 MHz clock makes (48000000 / 16 / divisor); the nearest are 111111 and 115385"},
        {{"--uart-clock", "COM1:14.7456M", "-b", "3000000"}, 0, 0, "-b: rate 3000000 is not one a 14.7456 MHz clock makes (14745600 / 16 / divisor); the highest is 921600"},
        {{"--com1", "ioport@921600"}, 0, 0, "--com1: ioport@921600: rate 921600 is not one the 8250 makes (115200 / divisor); the highest is 115200"},
        {{"--uart-clock", "COM2:48M", "--com2", "ioport"}, 0, 0, "--uart-clock: COM2 is the chip on the board by port I/O; its clock is 1.8432 MHz"},
        {{"--uart-clock", "1.8432M", "--com1", "ioport"}, pc, pc, nullptr},
        {{"--uart-clock"}, 0, 0, "--uart-clock: missing HZ"},
        {{"--uart-clock", "fast"}, 0, 0, "--uart-clock: 'fast' is not [COM1:|COM2:]HZ"},
        {{"--uart-clock", "COM3:48M"}, 0, 0, "--uart-clock: 'COM3:48M' is not"},
        {{"--uart-clock", "799"}, 0, 0, "--uart-clock: '799' is not"},
        {{"--uart-clock", "201M"}, 0, 0, "--uart-clock: '201M' is not"},
    };
    expectPerPort(cases, &Options::uartClock);
}

TEST(Options, MapListsAddUpAndNoMapIsTheDefault) {
    EXPECT_TRUE(parse({}).options->maps.empty());
    const auto r = parse({"--map", "icrnl,ONLCRNL", "--map=ODELBS"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->maps.names(), "ICRNL,ONLCRNL,ODELBS");
}

TEST(Options, FlowControlPerPortAndWhereThereIsNone) {
    using Case = PerPortCase<Flow>;
    const Case cases[] = {
        {{}, Flow::none, Flow::none, nullptr},
        {{"--flow", "rtscts"}, Flow::rtsCts, Flow::rtsCts, nullptr},
        {{"--flow=COM2:XONXOFF"}, Flow::none, Flow::xonXoff, nullptr},
        {{"--flow", "rtscts", "--flow", "COM1:none"}, Flow::none, Flow::rtsCts, nullptr},
        {{"--flow", "COM2:rtscts", "--com2", "rfc2217://h:1"}, Flow::none, Flow::rtsCts, nullptr},
        {{"--flow"}, Flow::none, Flow::none, "--flow: missing MODE"},
        {{"--flow", "hardware"}, Flow::none, Flow::none, "--flow: 'hardware' is not [COM1:|COM2:]MODE"},
        {{"--flow", "COM1:rtscts", "--com1", "ioport"}, Flow::none, Flow::none, "--flow: COM1 is the chip by port I/O"},
        {{"--flow", "xonxoff", "--com2", "tcp://h:1"}, Flow::none, Flow::none, "--flow: COM2 is a raw TCP stream"},
        {{"--flow", "COM2:xonxoff", "--com2", "none"}, Flow::none, Flow::none, "--flow: COM2 is no UART"},
        {{"--flow", "COM1:rtscts", "--com2", "none"}, Flow::rtsCts, Flow::none, nullptr},
    };
    expectPerPort(cases, &Options::flow);
}

TEST(Options, HelpVersionList) {
    EXPECT_TRUE(parse({"--help"}).options->help);
    EXPECT_TRUE(parse({"-h"}).options->help);
    EXPECT_TRUE(parse({"--version"}).options->version);
    EXPECT_TRUE(parse({"--list"}).options->list);
}

TEST(Options, OutsideTextInErrorsIsShownEscaped) {
    const std::vector<std::vector<const char*>> cases = {
        {"--com1", "\x1b[2Jbogus"},
        {"--com2=\x1b]0;title\x07"},
        {"--\x1b[31mred"},
        {"\x1b[2J"},
        {"/dev/ttyS0@\x1b[2J"},
        {"-b", "\x1b[2J"},
        {"--com1", "/dev/tty\x1b[2J", "--com2", "/dev/tty\x1b[2J"},
        {"--map", "ICRNL,\x1b[2J"},
    };
    for (const auto& args : cases) {
        const auto r = parse(args);
        ASSERT_FALSE(r.options);
        EXPECT_EQ(r.error.find('\x1b'), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\x07'), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("\\e"), std::string::npos) << r.error;
    }
}

TEST(Options, HelpNamesEveryOptionAndKindAndVersionCarriesTheLicence) {
    const std::string help = usageText();
    for (const OptionInfo& option : commandOptions())
        for (const char* spelling : option.spellings) EXPECT_NE(help.find(spelling), std::string::npos) << spelling;
    for (const DeviceKindInfo& kind : deviceKinds()) EXPECT_NE(help.find(kind.form), std::string::npos) << kind.form;
    EXPECT_NE(help.find("@RATE,FORMAT"), std::string::npos);
    for (const LineMaps::Info& map : LineMaps::all()) EXPECT_NE(help.find(map.name), std::string::npos) << map.name;
    for (std::size_t start = 0, end; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    }
    const std::string version = versionText();
    EXPECT_EQ(version.rfind("quintrel ", 0), 0u);
    EXPECT_NE(version.find("no warranty"), std::string::npos);
}

}  // namespace

namespace {

// --share: COM1's without a port named, one a port, the address checked as it is parsed.
TEST(Options, ShareAddressesByPort) {
    struct Case {
        std::vector<const char*> args;
        const char* com1;  // the address as text, "" for none; or the start of the error
        const char* com2;
        bool ok;
    };
    const Case cases[] = {
        {{"--share", "unix:/tmp/q.sock"}, "unix:/tmp/q.sock", "", true},
        {{"--share=COM2:tcp:4000"}, "", "tcp:127.0.0.1:4000", true},
        {{"--share", "COM1:tcp:[::1]:4000", "--share", "COM2:unix:/tmp/b"}, "tcp:[::1]:4000", "unix:/tmp/b", true},
        {{"--share", "unix:/a", "--share", "COM1:unix:/b"}, "--share: COM1 is shared already", "", false},
        {{"--share", "COM2:tcp:host:4000"}, "--share: tcp:host:4000: 'host' is not a numeric", "", false},
        {{"--share"}, "--share: missing ADDRESS", "", false},
        {{"--share", "com3=unix:/a"}, "--share: com3=unix:/a: expected unix:PATH", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.args));
        const auto r = parse(c.args);
        ASSERT_EQ(r.options.has_value(), c.ok) << r.error;
        if (!c.ok) {
            EXPECT_EQ(r.error.rfind(c.com1, 0), 0u) << r.error;
            continue;
        }
        EXPECT_EQ(r.options->shares[0] ? r.options->shares[0]->text() : "", c.com1);
        EXPECT_EQ(r.options->shares[1] ? r.options->shares[1]->text() : "", c.com2);
    }
}

}  // namespace
