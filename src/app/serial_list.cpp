#include "app/serial_list.h"

#include <algorithm>
#include <map>

#include "devices/tty_identity.h"
#include "devices/tty_access.h"
#include "platform/file_paths.h"
#include "platform/printable.h"
#include "bus/register_text.h"

namespace quintrel {

namespace {

std::string uartType(const std::string& number) {
    static const std::map<std::string, std::string> kTypes = {
        {"1", "8250"}, {"2", "16450"}, {"3", "16550"}, {"4", "16550A"}, {"5", "Cirrus"},
        {"6", "ST16650"}, {"7", "ST16650V2"}, {"8", "16750"}, {"9", "Startech"}, {"10", "16C950"},
    };
    const auto it = kTypes.find(number);
    // A number outside the table is still shown, as "UART type 14".
    return it != kTypes.end() ? it->second : "UART type " + number;
}

// The USB device above an interface: its vendor, product and names.
std::string usbInfo(const std::string& device) {
    const auto usb = usbDeviceAbove(device);
    if (!usb) return {};
    std::string out =
        "usb " + sysfsAttribute(files::join(*usb, "idVendor")) + ":" + sysfsAttribute(files::join(*usb, "idProduct"));
    // Either name may be missing; the vendor and product numbers then stand without it.
    for (const char* field : {"manufacturer", "product"}) {
        const std::string text = sysfsAttribute(files::join(*usb, field));
        if (!text.empty()) out += "  " + text;
    }
    return out;
}

// A link resolving to /dev/ttyUSB0 is stored under "ttyUSB0". If several links lead to one device,
// the last one read stays.
std::map<std::string, std::string> byIdNames(const std::string& dir) {
    std::map<std::string, std::string> names;
    // A directory that cannot be read gives an empty map, so the list only lacks these names.
    for (const std::string& name : files::entries(dir).value_or(std::vector<std::string>{})) {
        const std::string link = files::join(dir, name);
        if (const auto target = files::canonical(link)) names[files::baseName(*target)] = link;
    }
    return names;
}

}  // namespace

std::vector<std::string> listSerialDevices(const std::string& sysClassTty, const std::string& byIdDir) {
    const auto byId = byIdNames(byIdDir);
    std::vector<std::string> lines;
    for (const std::string& name : files::entries(sysClassTty).value_or(std::vector<std::string>{})) {
        const std::string entry = files::join(sysClassTty, name);
        const std::string device = files::join(entry, "device");
        if (!files::exists(device)) continue;  // virtual consoles and the like
        std::string line = "/dev/" + name;
        if (const std::string driver = uartDriver(device); !driver.empty()) line += "  driver " + driver;
        const std::string type = sysfsAttribute(files::join(entry, "type"));
        if (!type.empty()) line += type == "0" ? "  no UART detected" : "  " + uartType(type);
        const std::string port = sysfsAttribute(files::join(entry, "port"));
        if (!port.empty() && port != "0x0") line += "  port " + port;
        // The serial core tells the clock the driver gives the chip (the rate at divisor 1 x 16).
        const std::string clock = sysfsAttribute(files::join(entry, "uartclk"));
        if (const auto hz = clock.empty() ? std::nullopt : uart::parseClock(clock)) line += "  clock " + uart::clockText(*hz);
        const std::string usb = usbInfo(device);
        if (!usb.empty()) line += "  " + usb;
        if (const auto it = byId.find(name); it != byId.end()) line += "  " + it->second;
        lines.push_back(printable(line));  // names and USB strings come from outside
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace quintrel
