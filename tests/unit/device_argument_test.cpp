#include <gtest/gtest.h>

#include "app/device_argument.h"

using namespace quintrel;
using Kind = DeviceArgument::Kind;

namespace {

// Every kind, with and without settings: what it parses to, written back canonically.
TEST(DeviceArgument, EveryKindParsesAndWritesBackItsCanonicalForm) {
    struct Case {
        const char* text;
        Kind kind;
        const char* canonical;
    };
    const Case cases[] = {
        {"sim", Kind::Sim, "sim"},
        {"sim@2400,7e1", Kind::Sim, "sim@2400,7E1"},
        {"sim:loopback@02400", Kind::SimLoopback, "sim:loopback@2400"},
        {"sim:echo", Kind::SimEcho, "sim:echo"},
        {"sim:echo@115200,8o2", Kind::SimEcho, "sim:echo@115200,8O2"},
        {"sim:talker@110,5S1.5", Kind::SimTalker, "sim:talker@110,5S1.5"},
        {"sim:lines@300,8M1", Kind::SimLines, "sim:lines@300,8M1"},
        {"sim:cable", Kind::SimCable, "sim:cable"},
        {"none@50", Kind::None, "none@50"},
        {"ioport@2400,7E1", Kind::IoPort, "ioport@2400,7E1"},
        {"/dev/ttyUSB0@115200,8N1", Kind::Path, "/dev/ttyUSB0@115200,8N1"},
        {"./pty", Kind::Path, "./pty"},
        {"rfc2217://host:2000@19200,7E1", Kind::Rfc2217, "rfc2217://host:2000@19200,7E1"},
        {"rfc2217://[::1]:2000", Kind::Rfc2217, "rfc2217://[::1]:2000"},
        {"tcp://[fe80::1%eth0]:4001", Kind::Tcp, "tcp://[fe80::1%eth0]:4001"},
        {"tcp://lab-server.example:65535@9600", Kind::Tcp, "tcp://lab-server.example:65535@9600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseDeviceArgument(c.text);
        ASSERT_TRUE(parsed.device) << parsed.error;
        EXPECT_EQ(parsed.device->kind, c.kind);
        EXPECT_EQ(parsed.device->toArgument(), c.canonical);
        EXPECT_EQ(parseDeviceArgument(c.canonical).device, parsed.device);
    }
}

TEST(DeviceArgument, SettingsGoToThePortOrToTheFarEnd) {
    const auto tty = parseDeviceArgument("/dev/ttyS0@2400,7E1").device.value();
    EXPECT_EQ(tty.portSettings(), (LineSettings{2400, 0x1A}));
    const auto echo = parseDeviceArgument("sim:echo@2400,7E1").device.value();
    EXPECT_FALSE(echo.portSettings());
    EXPECT_EQ(echo.peerRate(), 2400);
    EXPECT_EQ(echo.peerLcr(), 0x1A);
    const auto talker = parseDeviceArgument("sim:talker").device.value();
    EXPECT_EQ(talker.peerRate(), 9600);
    EXPECT_EQ(talker.peerLcr(), 0x03);
    EXPECT_EQ(parseDeviceArgument("rfc2217://[::1]:2000").device->endpoint, (NetworkEndpoint{"::1", "2000"}));
}

// Each malformed device is refused with its own cause.
TEST(DeviceArgument, MalformedDevicesNameTheirCause) {
    struct Case {
        const char* text;
        const char* why;  // the start of the message
    };
    const Case cases[] = {
        {"rfc2217://host", "missing port (rfc2217://HOST:PORT)"},
        {"rfc2217://", "missing HOST:PORT"},
        {"rfc2217://host:", "missing port"},
        {"tcp://:2000", "missing host"},
        {"rfc2217://[::1:2000", "missing ']' after the IPv6 address"},
        {"rfc2217://[::1]2000", "expected ':' and the port after ']'"},
        {"rfc2217://[::1]", "missing port"},
        {"rfc2217://::1:2000", "an IPv6 address goes in brackets (rfc2217://[::1]:2000)"},
        {"rfc2217://host:0", "port '0' is not a number from 1 to 65535"},
        {"rfc2217://host:65536", "port '65536'"},
        {"tcp://host:20x0", "port '20x0'"},
        {"tcp://ho st:1", "host 'ho st' may hold only"},
        {"tcp://a\x1b[2J:1", "host 'a\\e[2J' may hold only"},
        {"/dev/ttyUSB0@", "settings after '@' are missing"},
        {"/dev/ttyUSB0@abc", "rate 'abc' is not a whole number of baud from 50 to 12500000"},
        {"sim:talker@49", "rate '49'"},
        {"sim:talker@12500001", "rate '12500001'"},
        {"sim:echo@9600,9Z3", "format '9Z3'"},
        {"rfc2217://h:1@9600,8N1.5", "format '8N1.5'"},
        {"sim@9600,5N2", "format '5N2'"},
        {"sim:foo", "unknown simulated device 'sim:foo'"},
        {"ttyUSB0", "unknown device 'ttyUSB0' (expected sim, sim:loopback,"},
        {"bogus", "unknown device 'bogus'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseDeviceArgument(c.text);
        ASSERT_FALSE(parsed.device);
        EXPECT_EQ(parsed.error.rfind(c.why, 0), 0u) << parsed.error;
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
    EXPECT_NE(parseDeviceArgument("ttyUSB0").error.find("as in /dev/ttyUSB0"), std::string::npos);
}

}  // namespace
