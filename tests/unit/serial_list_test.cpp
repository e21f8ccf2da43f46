#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/serial_list.h"
#include "support/sysfs_tree.h"
#include "devices/tty_access.h"

using namespace quintrel;
namespace fs = std::filesystem;

namespace {

using test::putAttribute;

TEST(SerialList, DescribesEachDeviceFromSysfs) {
    const fs::path root = fs::path(::testing::TempDir()) / "quintrel-sysfs";
    fs::remove_all(root);
    const fs::path cls = root / "class/tty";
    const fs::path devices = root / "devices";
    // A USB adapter: the interface's tty under the USB device that has the IDs.
    const fs::path usbDevice = devices / "usb1/1-1";
    putAttribute(usbDevice / "idVendor", "0403");
    putAttribute(usbDevice / "idProduct", "6001");
    putAttribute(usbDevice / "manufacturer", "FTDI");
    putAttribute(usbDevice / "product", "FT232R USB UART");
    const fs::path usbPort = usbDevice / "1-1:1.0/ttyUSB0";
    fs::create_directories(usbPort);
    fs::create_directories(devices / "drivers/ftdi_sio");
    fs::create_symlink(devices / "drivers/ftdi_sio", usbPort / "driver");
    fs::create_directories(cls / "ttyUSB0");
    fs::create_symlink(usbPort, cls / "ttyUSB0/device");
    // A 16550A on the ISA bus, one without a UART, and a virtual console.
    for (auto [name, type, port, clock] : {std::tuple{"ttyS0", "4", "0x3F8", "1843200"}, std::tuple{"ttyS1", "0", "0x2F8", "0"}}) {
        fs::create_directories(devices / "serial8250" / name);
        fs::create_directories(cls / name);
        fs::create_symlink(devices / "serial8250" / name, cls / name / "device");
        putAttribute(cls / name / "type", type);
        putAttribute(cls / name / "port", port);
        putAttribute(cls / name / "uartclk", clock);
    }
    fs::create_directories(devices / "drivers/serial8250");
    fs::create_symlink(devices / "drivers/serial8250", devices / "serial8250/ttyS0/driver");
    fs::create_directories(cls / "tty1");
    const fs::path byId = root / "by-id";
    fs::create_directories(byId);
    fs::create_symlink(cls / "ttyUSB0", byId / "usb-FTDI_FT232R_A1B2-if00-port0");

    const auto lines = listSerialDevices(cls.string(), byId.string());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "/dev/ttyS0  driver serial8250  16550A  port 0x3F8  clock 1.8432 MHz");
    EXPECT_EQ(lines[1], "/dev/ttyS1  no UART detected  port 0x2F8");
    EXPECT_EQ(lines[2], "/dev/ttyUSB0  driver ftdi_sio  usb 0403:6001  FTDI  FT232R USB UART  " +
                            (byId / "usb-FTDI_FT232R_A1B2-if00-port0").string());
    fs::remove_all(root);
}

// Current kernels put a port device of the serial core (driver "port", under a "ctrl"
// device) between the tty and the UART's own driver.
TEST(SerialList, NamesTheUartsDriverAboveTheSerialCoresPortDevice) {
    const fs::path root = fs::path(::testing::TempDir()) / "quintrel-sysfs-port";
    fs::remove_all(root);
    const fs::path devices = root / "devices", cls = root / "class/tty";
    // Makes the target and the link's parent directories first, since create_symlink does not
    // create missing parents. Calls may therefore come in any order.
    const auto link = [](const fs::path& target, const fs::path& at) {
        fs::create_directories(target);
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    };
    const fs::path serialBase = root / "bus/serial-base", drivers = root / "drivers";
    struct Chain {
        const char* tty;
        const char* chip;  // the device with the UART's driver
        const char* driver;
    };
    // For ttyS0 the way up is ttyS0-port (driver "port"), ttyS0-ctrl (driver "ctrl"), then
    // platform/serial8250, whose driver is the one to name. The two lower devices link to the
    // serial-base subsystem; the chip has no such link.
    for (const Chain& c : {Chain{"ttyS0", "platform/serial8250", "serial8250"},
                           Chain{"ttyS4", "pci0000:00/0000:00:16.3", "serial"},
                           Chain{"ttyS5", "pnp0/00:01", "serial"}}) {
        const fs::path chip = devices / c.chip;
        const fs::path ctrl = chip / (std::string(c.tty) + "-ctrl"), port = ctrl / (std::string(c.tty) + "-port");
        link(drivers / c.driver, chip / "driver");
        link(drivers / "ctrl", ctrl / "driver");
        link(serialBase, ctrl / "subsystem");
        link(drivers / "port", port / "driver");
        link(serialBase, port / "subsystem");
        link(port, cls / c.tty / "device");
    }
    // An ACM modem: the tty's device is the USB interface with the driver.
    const fs::path acm = devices / "usb1/1-2/1-2:1.0";
    putAttribute(acm.parent_path() / "idVendor", "2341");
    putAttribute(acm.parent_path() / "idProduct", "0043");
    link(drivers / "cdc_acm", acm / "driver");
    link(acm, cls / "ttyACM0/device");

    // The by-id directory is never created here, so the lines simply end without a by-id path.
    const auto lines = listSerialDevices(cls.string(), (root / "by-id").string());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "/dev/ttyACM0  driver cdc_acm  usb 2341:0043");
    EXPECT_EQ(lines[1], "/dev/ttyS0  driver serial8250");
    EXPECT_EQ(lines[2], "/dev/ttyS4  driver serial");
    EXPECT_EQ(lines[3], "/dev/ttyS5  driver serial");
    fs::remove_all(root);
}

TEST(SerialList, NoTreeNoDevices) { EXPECT_TRUE(listSerialDevices("/nonexistent/class/tty", "/nonexistent").empty()); }

// These strings come from the device itself; printed raw, the first would set a terminal's title
// and clear its screen. ESC must come out as \e, and BEL and the byte 0x9b as \x07 and \x9b.
TEST(SerialList, UsbStringsAreShownEscaped) {
    const fs::path root = fs::path(::testing::TempDir()) / "quintrel-sysfs-escape";
    fs::remove_all(root);
    const fs::path usbDevice = root / "devices/usb1/1-2";
    putAttribute(usbDevice / "idVendor", "1a86");
    putAttribute(usbDevice / "idProduct", "7523");
    putAttribute(usbDevice / "manufacturer", "\x1b]0;pwned\x07\x1b[2J");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, "31"
    // would join \x9b.
    putAttribute(usbDevice / "product", "USB\x9b" "31mSerial");
    const fs::path tty = usbDevice / "1-2:1.0/ttyUSB1";
    fs::create_directories(tty);
    fs::create_directories(root / "class/tty/ttyUSB1");
    fs::create_symlink(tty, root / "class/tty/ttyUSB1/device");
    const auto lines = listSerialDevices((root / "class/tty").string(), (root / "by-id").string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "/dev/ttyUSB1  usb 1a86:7523  \\e]0;pwned\\x07\\e[2J  USB\\x9b31mSerial");
    fs::remove_all(root);
}

}  // namespace


namespace {

// A group is named only when joining it would let the user in.
TEST(PermissionAdvice, NamesAGroupOnlyWhenItMayReadAndWrite) {
    struct Case {
        mode_t mode;
        const char* advice;  // the start of it
    };
    // With 0660 the group has both read and write, so joining helps; with 0640 it may only read,
    // so the owner alone is named.
    const Case cases[] = {
        {0660, "it belongs to group 'dialout'; add yourself to it"},
        {0600, "only its owner 'root' may read and write it; its group 'dialout' may not"},
        {0640, "only its owner 'root' may read and write it"},
        {0666, "its mode lets everyone read and write it"},
    };
    for (const auto& c : cases) {
        const std::string advice = permissionAdvice(c.mode, "root", "dialout");
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the advice begins with the expected text.
        EXPECT_EQ(advice.rfind(c.advice, 0), 0u) << std::oct << c.mode << ": " << advice;
    }
}

}  // namespace
