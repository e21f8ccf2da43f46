#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <memory>
#include <vector>
#include <unistd.h>

#include "app/devices_setup.h"
#include "devices/sim_uart.h"
#include "devices/tty_termios.h"
#include "support/tty_speed.h"
#include "bus/register_text.h"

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

// The devices of a command line, bound and given their start settings.
struct Started {
    explicit Started(std::vector<const char*> args) {
        args.insert(args.begin(), "quintrel");
        options = parseOptions(static_cast<int>(args.size()), args.data()).options.value();
        devices = std::make_unique<BoundDevices>(options, clock);
        devices->attachTo(bus);
        applyStartSettings(options, ports);
    }
    // The divisor and the LCR that the port's registers hold.
    std::pair<int, int> divisorAndFormat(int base) {
        const int lcr = ports.readPort(base + 3);
        ports.writePort(base + 3, lcr | 0x80);
        const int divisor = ports.readPort(base) | ports.readPort(base + 1) << 8;
        ports.writePort(base + 3, lcr);
        return {divisor, lcr};
    }
    ManualClock clock;
    Options options;
    std::unique_ptr<BoundDevices> devices;
    PortBus bus;
    Ports ports{bus};
};

// The settings after '@' reach each port's registers as the menu would write them.
TEST(BoundDevices, StartSettingsAreWrittenToThePortsRegisters) {
    Started s({"sim@2400,7E1", "sim:echo@300,8N2"});
    EXPECT_EQ(s.divisorAndFormat(0x3F8), (std::pair{48, 0x1A}));
    // sim:echo's settings are its far end's: the port keeps its own 9600 8N1.
    EXPECT_EQ(s.divisorAndFormat(0x2F8), (std::pair{12, 0x03}));
}

// A real device gets them at once; without a format it keeps the one it was found with.
TEST(BoundDevices, StartSettingsReachARealDevice) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const std::string argument = std::string(name) + "@57600";
    {
        Started s({argument.c_str()});
        SerialLine line;
        ASSERT_TRUE(ttyReadLine(slave, line));
        EXPECT_EQ(line.baud, 57600u);
        EXPECT_EQ(s.divisorAndFormat(0x3F8), (std::pair{2, 0x03}));
    }
    close(master);
    close(slave);
}

// A start rate the PC's clock cannot make chooses the port's clock; the pty gets the rate
// itself (read back with termios2) and the divisor latch holds the clock's divisor.
TEST(BoundDevices, StartRatesAboveThePcsChooseAClockAndReachAPty) {
    struct Case {
        unsigned rate;
        std::uint32_t clock;
        int divisor;
    };
    const Case cases[] = {
        {921600, 14'745'600, 1}, {230400, 14'745'600, 4}, {1500000, 48'000'000, 2},
        {3000000, 48'000'000, 1}, {250000, 48'000'000, 12}, {2000000, 32'000'000, 1},
    };
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string argument = std::string(name) + "@" + std::to_string(c.rate) + ",8N1";
        Started s({argument.c_str()});
        EXPECT_EQ(s.options.uartClock[0], c.clock);
        unsigned speed = 0;
        bool other = false;
        ASSERT_TRUE(ttyReadSpeed(slave, speed, other));
        EXPECT_EQ(speed, c.rate);
        EXPECT_EQ(s.divisorAndFormat(0x3F8), (std::pair{c.divisor, 0x03}));
        const std::string described = s.bus.deviceAt(0x3F8)->describe();
        EXPECT_NE(described.find(", " + uart::clockText(c.clock)), std::string::npos) << described;
        EXPECT_EQ(described.find("runs"), std::string::npos) << described;  // a pty takes any rate
    }
    close(master);
    close(slave);
}

// A simulated port on another clock sends at the rate its divisor makes there.
TEST(BoundDevices, ASimulatedPortRunsAtItsClocksRate) {
    Started s({"--uart-clock", "COM1:48M", "sim:loopback@3000000"});
    const auto* uart = dynamic_cast<const SimUart*>(s.bus.deviceAt(0x3F8));
    ASSERT_NE(uart, nullptr);
    EXPECT_EQ(uart->format().frameNanos(), 3333);  // ten bits at 3 Mbaud
    EXPECT_EQ(uart->describe(), "simulated 8250, loop-back plug, 48 MHz");
}

// --flow reaches a tty as the kernel's flow control, and the info line names it.
TEST(BoundDevices, FlowControlIsTheKernelsOnATty) {
    struct Case {
        const char* flow;
        bool crtscts, ixon;
        const char* shown;
    };
    const Case cases[] = {
        {"rtscts", true, false, ", RTS/CTS"}, {"COM1:xonxoff", false, true, ", XON/XOFF"}, {"none", false, false, ""},
    };
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flow);
        Started s({"--flow", c.flow, name});
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixon);
        if (c.ixon) {
            EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        }
        EXPECT_EQ(s.bus.deviceAt(0x3F8)->describe(), std::string(name) + " (pty)" + c.shown);
    }
    close(master);
    close(slave);
}

}  // namespace
