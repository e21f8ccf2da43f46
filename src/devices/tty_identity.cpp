/*
 * Follows the dev/char link of a device number to its real sysfs directory and climbs from there
 * to find out what the device hangs on. ttyIdentityOf builds the description, and compareTo later
 * sets the one from the first open against a new one. No state is kept between calls, and an
 * attribute that can't be read becomes an empty string, not an error.
 */
#include "devices/tty_identity.h"

#include <sys/sysmacros.h>

#include "platform/file_paths.h"

namespace quintrel {

namespace {

// The interface directory right below the USB device is named "<usb port>:<config>.<interface>".
std::string interfaceBelow(const std::string& usbDevice, const std::string& classDir) {
    // Climbs to the directory whose parent is the USB device: from
    // .../1-1.2/1-1.2:1.0/ttyUSB0/tty/ttyUSB0 to 1-1.2:1.0, which gives "1.0", or "1.0/1" with
    // port_number 1. Dropping the part before the colon lets an adapter with a serial number match
    // after a move to another hub port.
    std::string child = classDir;
    while (!files::parentOf(child).empty() && files::parentOf(child) != usbDevice && child != "/")
        child = files::parentOf(child);
    const std::string name = files::baseName(child);
    const auto colon = name.find(':');
    std::string interface = colon == std::string::npos ? name : name.substr(colon + 1);
    const std::string port = sysfsAttribute(files::join(classDir, "device/port_number"));
    if (!port.empty()) interface += "/" + port;
    return interface;
}

}  // namespace

std::string sysfsAttribute(const std::string& file) {
    std::string text = files::readSmallFile(file).value_or("");
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

bool isPtyNumber(dev_t number) { return ::major(number) >= 136 && ::major(number) <= 143; }

std::optional<std::string> usbDeviceAbove(const std::string& device) {
    const auto real = files::canonical(device);
    if (!real) return std::nullopt;
    // Nearest first matters: hubs further up have an idVendor too, while the interface directories
    // passed on the way have none.
    for (std::string p = *real; !files::parentOf(p).empty() && p != "/"; p = files::parentOf(p))
        if (files::exists(files::join(p, "idVendor"))) return p;
    return std::nullopt;
}

TtyIdentity ttyIdentityOf(dev_t number, const std::string& sysfs) {
    TtyIdentity id;
    id.number = number;
    const auto classDir = files::canonical(
        files::join(sysfs, "dev/char/" + std::to_string(::major(number)) + ":" + std::to_string(::minor(number))));
    id.inSysfs = classDir.has_value();
    const auto usb = id.inSysfs ? usbDeviceAbove(*classDir) : std::nullopt;
    if (usb) {
        id.kind = TtyIdentity::Kind::usb;
        id.vendor = sysfsAttribute(files::join(*usb, "idVendor"));
        id.product = sysfsAttribute(files::join(*usb, "idProduct"));
        id.serial = sysfsAttribute(files::join(*usb, "serial"));
        id.usbPort = files::baseName(*usb);
        id.interface = interfaceBelow(*usb, *classDir);
    } else if (isPtyNumber(number)) {
        id.kind = TtyIdentity::Kind::pty;
    }
    return id;
}

Sameness compareTo(const TtyIdentity& first, const TtyIdentity& found) {
    using Kind = TtyIdentity::Kind;
    switch (first.kind) {
        case Kind::pty: return Sameness::never;
        case Kind::fixed: return found.number == first.number ? Sameness::same : Sameness::another;
        case Kind::usb: break;
    }
    // Must precede the kind test: a number gone from sysfs can't be seen as USB and would count as
    // another device.
    if (!found.inSysfs) return Sameness::absent;
    if (found.kind != Kind::usb) return Sameness::another;
    const bool sameModel = found.vendor == first.vendor && found.product == first.product &&
                           found.interface == first.interface;
    // Without a serial number two adapters of one model differ only by where they sit.
    const bool sameUnit = first.serial.empty() ? found.serial.empty() && found.usbPort == first.usbPort
                                               : found.serial == first.serial;
    return sameModel && sameUnit ? Sameness::same : Sameness::another;
}

}  // namespace quintrel
