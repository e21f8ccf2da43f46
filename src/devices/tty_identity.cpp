#include "devices/tty_identity.h"

#include <sys/sysmacros.h>

#include <fstream>

namespace quintrel {

namespace fs = std::filesystem;

namespace {

// The interface directory right below the USB device is named "<usb port>:<config>.<interface>".
std::string interfaceBelow(const fs::path& usbDevice, const fs::path& classDir) {
    fs::path child = classDir;
    while (child.has_parent_path() && child.parent_path() != usbDevice && child != child.root_path())
        child = child.parent_path();
    const std::string name = child.filename().string();
    const auto colon = name.find(':');
    std::string interface = colon == std::string::npos ? name : name.substr(colon + 1);
    const std::string port = sysfsAttribute(classDir / "device" / "port_number");
    if (!port.empty()) interface += "/" + port;
    return interface;
}

}  // namespace

std::string sysfsAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isPtyNumber(dev_t number) { return ::major(number) >= 136 && ::major(number) <= 143; }

std::optional<fs::path> usbDeviceAbove(const fs::path& device) {
    std::error_code ec;
    for (fs::path p = fs::canonical(device, ec); !ec && p.has_parent_path() && p != p.root_path(); p = p.parent_path())
        if (fs::exists(p / "idVendor", ec)) return p;
    return std::nullopt;
}

TtyIdentity ttyIdentityOf(dev_t number, const fs::path& sysfs) {
    TtyIdentity id;
    id.number = number;
    std::error_code ec;
    const fs::path classDir =
        fs::canonical(sysfs / "dev/char" / (std::to_string(::major(number)) + ":" + std::to_string(::minor(number))), ec);
    id.inSysfs = !ec;
    const auto usb = id.inSysfs ? usbDeviceAbove(classDir) : std::nullopt;
    if (usb) {
        id.kind = TtyIdentity::Kind::usb;
        id.vendor = sysfsAttribute(*usb / "idVendor");
        id.product = sysfsAttribute(*usb / "idProduct");
        id.serial = sysfsAttribute(*usb / "serial");
        id.usbPort = usb->filename().string();
        id.interface = interfaceBelow(*usb, classDir);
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
