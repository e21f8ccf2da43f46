#pragma once
// A sysfs tree of a test's own, for the code that reads what the kernel tells of a device.
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quintrel::test {

// Writes one attribute file, making its folders.
inline void putAttribute(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// A USB serial adapter (vendor 0403, product 6001) whose tty is the character device
// `number`: the USB device with its ids under its port path, the interface, the usb-serial
// port with its number, the tty, and the entry under dev/char. No serial number for "".
inline void plugUsbAdapter(const std::filesystem::path& sysfs, dev_t number, const std::string& usbPort,
                           const std::string& serial, const std::string& interface = "1.0") {
    namespace fs = std::filesystem;
    const fs::path usb = sysfs / "devices/pci0000:00/usb1" / usbPort;
    putAttribute(usb / "idVendor", "0403");
    putAttribute(usb / "idProduct", "6001");
    if (!serial.empty()) putAttribute(usb / "serial", serial);
    const fs::path port = usb / (usbPort + ":" + interface) / "ttyUSB0";
    putAttribute(port / "port_number", "0");
    const fs::path classDir = port / "tty/ttyUSB0";
    fs::create_directories(classDir);
    if (!fs::exists(fs::symlink_status(classDir / "device"))) fs::create_symlink(port, classDir / "device");
    const fs::path entry = sysfs / "dev/char" / (std::to_string(major(number)) + ":" + std::to_string(minor(number)));
    fs::create_directories(entry.parent_path());
    fs::remove(entry);
    fs::create_symlink(classDir, entry);
}

}  // namespace quintrel::test
