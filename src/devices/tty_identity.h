#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace quintrel {

// What makes a serial device the one that was opened, so that a device found later at the
// same path is taken back only when it is that one. A pty never is: its far end is gone
// for good once it has closed, and its number goes to unrelated terminals. A USB adapter
// is known by its vendor, product and serial number, or by the hub port it sits on when it
// has no serial number, and by its interface on an adapter of several ports; any other
// device (a fixed port such as /dev/ttyS0) by its device number. The sysfs root is a
// parameter so that tests can lay out a tree of their own.
struct TtyIdentity {
    enum class Kind { pty, usb, fixed };
    Kind kind = Kind::fixed;
    dev_t number = 0;
    bool inSysfs = false;  // the kernel lists the device (a removed adapter's node may outlive it)
    std::string vendor, product, serial;
    std::string usbPort;    // "1-1.2": the bus and hub ports it is plugged into
    std::string interface;  // "1.0", with the driver's port number on a multi-port interface
};

// The value of a sysfs attribute: the first line of its file, empty when there is none.
std::string sysfsAttribute(const std::string& file);

// Whether the character device `number` is a pty's slave (Unix98 majors 136-143).
bool isPtyNumber(dev_t number);

// The identity of the character device `number`.
TtyIdentity ttyIdentityOf(dev_t number, const std::string& sysfs);

// The nearest directory at or above `device` that is a USB device (it has idVendor).
std::optional<std::string> usbDeviceAbove(const std::string& device);

// How a device found at the path compares with the one first opened there.
enum class Sameness {
    same,
    absent,     // nothing there yet (or only the node of a device that has left)
    another,    // a different device: left alone
    never,      // the first was a pty: nothing found there is ever the same
};
Sameness compareTo(const TtyIdentity& first, const TtyIdentity& found);

}  // namespace quintrel
