#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "app/devices_setup.h"
#include "devices/tty_termios.h"

using namespace quintrel;
using Kind = DeviceArgument::Kind;

namespace {

TEST(BoundDevices, Com2NamingCom1sDeviceUnderAnotherNameIsToldCom1HasIt) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string link = ::testing::TempDir() + "/quintrel-com1-by-another-name";
    unlink(link.c_str());
    ASSERT_EQ(symlink(name, link.c_str()), 0);
    ManualClock clock;
    Options options;
    options.com1 = {Kind::Path, name};
    options.com2 = {Kind::Path, link};
    try {
        BoundDevices devices(options, clock);
        ADD_FAILURE() << "bound one device twice";
    } catch (const DeviceError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("COM2: " + link + ": COM1 already uses it"), std::string::npos) << what;
        EXPECT_EQ(what.find("another program"), std::string::npos) << what;
    }
    unlink(link.c_str());
    close(master);
    close(slave);
}

}  // namespace

namespace {

// The settings after '@' reach each port's registers as the menu would write them.
TEST(BoundDevices, StartSettingsAreWrittenToThePortsRegisters) {
    ManualClock clock;
    const char* args[] = {"quintrel", "sim@2400,7E1", "sim:echo@300,8N2"};
    const auto parsed = parseOptions(3, args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    BoundDevices devices(*parsed.options, clock);
    PortBus bus;
    devices.attachTo(bus);
    Ports ports(bus);
    applyStartSettings(*parsed.options, ports);
    const auto divisorAndFormat = [&](int base) {
        const int lcr = ports.readPort(base + 3);
        ports.writePort(base + 3, lcr | 0x80);
        const int divisor = ports.readPort(base) | ports.readPort(base + 1) << 8;
        ports.writePort(base + 3, lcr);
        return std::pair{divisor, lcr};
    };
    EXPECT_EQ(divisorAndFormat(0x3F8), (std::pair{48, 0x1A}));
    // sim:echo's settings are its far end's: the port keeps its own 9600 8N1.
    EXPECT_EQ(divisorAndFormat(0x2F8), (std::pair{12, 0x03}));
}

}  // namespace

namespace {

// A real device gets the settings after '@' at once, as from the menu.
TEST(BoundDevices, StartSettingsReachARealDevice) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios found{};
    ASSERT_EQ(tcgetattr(slave, &found), 0);
    cfsetspeed(&found, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
    ManualClock clock;
    const std::string argument = std::string(name) + "@57600";
    const char* args[] = {"quintrel", argument.c_str()};
    const auto parsed = parseOptions(2, args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    {
        BoundDevices devices(*parsed.options, clock);
        PortBus bus;
        devices.attachTo(bus);
        Ports ports(bus);
        applyStartSettings(*parsed.options, ports);
        SerialLine line;
        ASSERT_TRUE(ttyReadLine(slave, line));
        EXPECT_EQ(line.baud, 57600u);
    }
    close(master);
    close(slave);
}

}  // namespace
