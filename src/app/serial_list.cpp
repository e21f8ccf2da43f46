#include "app/serial_list.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "devices/tty_identity.h"
#include "devices/tty_access.h"
#include "platform/printable.h"

namespace quintrel {

namespace fs = std::filesystem;

namespace {

std::string uartType(const std::string& number) {
    static const std::map<std::string, std::string> kTypes = {
        {"1", "8250"}, {"2", "16450"}, {"3", "16550"}, {"4", "16550A"}, {"5", "Cirrus"},
        {"6", "ST16650"}, {"7", "ST16650V2"}, {"8", "16750"}, {"9", "Startech"}, {"10", "16C950"},
    };
    const auto it = kTypes.find(number);
    return it != kTypes.end() ? it->second : "UART type " + number;
}

// The USB device above an interface: its vendor, product and names.
std::string usbInfo(const fs::path& device) {
    const auto usb = usbDeviceAbove(device);
    if (!usb) return {};
    std::string out = "usb " + sysfsAttribute(*usb / "idVendor") + ":" + sysfsAttribute(*usb / "idProduct");
    for (const char* field : {"manufacturer", "product"}) {
        const std::string text = sysfsAttribute(*usb / field);
        if (!text.empty()) out += "  " + text;
    }
    return out;
}

std::map<std::string, std::string> byIdNames(const std::string& dir) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path target = fs::canonical(entry.path(), ec);
        if (!ec) names[target.filename().string()] = entry.path().string();
    }
    return names;
}

}  // namespace

std::vector<std::string> listSerialDevices(const std::string& sysClassTty, const std::string& byIdDir) {
    const auto byId = byIdNames(byIdDir);
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sysClassTty, ec)) {
        const std::string name = entry.path().filename().string();
        const fs::path device = entry.path() / "device";
        if (!fs::exists(device, ec)) continue;  // virtual consoles and the like
        std::string line = "/dev/" + name;
        if (const std::string driver = uartDriver(device); !driver.empty()) line += "  driver " + driver;
        const std::string type = sysfsAttribute(entry.path() / "type");
        if (!type.empty()) line += type == "0" ? "  no UART detected" : "  " + uartType(type);
        const std::string port = sysfsAttribute(entry.path() / "port");
        if (!port.empty() && port != "0x0") line += "  port " + port;
        const std::string usb = usbInfo(device);
        if (!usb.empty()) line += "  " + usb;
        if (const auto it = byId.find(name); it != byId.end()) line += "  " + it->second;
        lines.push_back(printable(line));  // names and USB strings come from outside
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace quintrel
