#include "app/options.h"

#include <string_view>

#include "platform/printable.h"

namespace quintrel {

namespace {
constexpr const char* kDeviceForms =
    "sim, sim:loopback, sim:echo@RATE,FORMAT, sim:talker@RATE,FORMAT, sim:lines, sim:cable, none, ioport, "
    "rfc2217://HOST:PORT, tcp://HOST:PORT or a device path such as /dev/ttyUSB0";
}

std::string usageText() {
    return "Usage: quintrel [--com1 DEVICE] [--com2 DEVICE] [--rates extended] [--log FILE]\n"
           "       quintrel --list | --help | --version\n"
           "\n"
           "A full-screen tool for serial ports, driven from the keyboard.\n"
           "\n"
           "DEVICE is what answers at the port's 8250 registers:\n"
           "  sim            a simulated 8250 with nothing attached (COM2's default)\n"
           "  sim:loopback   a simulated 8250 with a loop-back plug: TX to RX,\n"
           "                 RTS to CTS, DTR to DSR and DCD (COM1's default)\n"
           "  sim:echo@RATE,FORMAT    a simulated 8250 whose far end sends back what it receives,\n"
           "                 at its own settings (default 9600,8N1; FORMAT such as 7E1, 8N2, 5N1.5)\n"
           "  sim:talker@RATE,FORMAT  a far end that sends a line of text about once a second,\n"
           "                 with DSR and CD up while it talks\n"
           "  sim:lines      a far end that moves CTS, DSR, CD and RI in a slow pattern\n"
           "  sim:cable      on both ports: COM1 and COM2 joined by a null-modem cable\n"
           "  none           no UART at the port's addresses (reads 0xFF)\n"
           "  ioport         the real UART at the standard address, by port I/O (root, x86)\n"
           "  PATH           a serial device: /dev/ttyS0, /dev/ttyUSB0, /dev/serial/by-id/..., a pty\n"
           "  rfc2217://HOST:PORT  a serial port on a Telnet COM Port Control server (RFC 2217)\n"
           "                 such as ser2net; HOST is a name, an IPv4 address or [IPv6]\n"
           "  tcp://HOST:PORT      a raw TCP byte stream (a server in raw mode): no line control\n"
           "\n"
           "  --com1 DEVICE  what answers at COM1 (0x3F8); --com2 DEVICE likewise at COM2 (0x2F8)\n"
           "  --rates extended\n"
           "                 add 19200, 38400, 57600 and 115200 baud after 9600 to the baud table\n"
           "  --log FILE     append every byte sent and received, and every register and\n"
           "                 modem-line change, to FILE (see quintrel(1) for the format)\n"
           "  --list         list this machine's serial devices and exit\n"
           "  --help         show this help and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Keys of the main screen: Up and Down choose an item, Left and Right change it; F1 ASCII or\n"
           "HEX, F2 local echo, F3 terminal mode (ASCII) or data scope (HEX); F5 finds the selected\n"
           "port's rate, word length and parity by listening (any key stops it), F6 sends a break,\n"
           "F7 sends bytes typed in hex (1B 5B 41 0D); row 23 counts the line errors seen.\n"
           "\n"
           "Try a wrong rate and format on a live line: quintrel --com2 sim:talker@2400,7E1, choose\n"
           "COM2:, press F1 and F3 for terminal mode, and step Baud Rate, Word Length and Parity\n"
           "from the menu until the text reads clean, or press F5 on the menu to have them found.\n";
}

std::string versionText() {
    return std::string("quintrel ") + QUINTREL_VERSION + "\n"
           "Free to use, copy and pass on, changed or not. It comes with no warranty of any kind.\n";
}

std::optional<DeviceSpec> parseDeviceSpec(const std::string& text, std::string* why) {
    using Kind = DeviceSpec::Kind;
    std::string wrong;
    if (auto sim = parseSimSpec(text, wrong)) return sim;
    if (!wrong.empty()) {
        if (why) *why = wrong;
        return std::nullopt;
    }
    if (text == "none") return DeviceSpec{Kind::None, {}};
    if (text == "ioport") return DeviceSpec{Kind::IoPort, {}};
    if (auto network = parseNetworkSpec(text)) return network;
    if (text.starts_with("/") || text.starts_with("./") || text.starts_with("../"))
        return DeviceSpec{Kind::Path, text};
    return std::nullopt;
}

namespace {
// --rates and --log: each takes one value, given as the next argument or after '='.
std::string applyValueOption(std::string_view arg, bool hasValue, const std::string& value, Options& options) {
    if (arg == "--rates") {
        if (value != "extended") return "--rates: expected 'extended'" + (hasValue ? ", not '" + value + "'" : std::string());
        options.extendedRates = true;
    } else {
        if (!hasValue || value.empty()) return "--log: missing FILE";
        options.logPath = value;
    }
    return {};
}
}  // namespace

ParseResult parseOptions(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (arg == "--help" || arg == "-h") options.help = true;
        else if (arg == "--version") options.version = true;
        else if (arg == "--list") options.list = true;
        else if (arg == "--com1" || arg == "--com2") {
            if (!hasValue) {
                if (i + 1 >= argc) return {std::nullopt, printable(arg) + ": missing DEVICE (" + kDeviceForms + ")"};
                value = argv[++i];
            }
            std::string why;
            const auto spec = parseDeviceSpec(value, &why);
            if (!spec && !why.empty())
                return {std::nullopt, printable(arg) + ": " + printable(value) + ": " + printable(why)};
            if (!spec)
                return {std::nullopt,
                        printable(arg) + ": unknown device '" + printable(value) + "' (expected " + kDeviceForms + ")"};
            (arg == "--com1" ? options.com1 : options.com2) = *spec;
            continue;
        } else if (arg == "--rates" || arg == "--log") {
            if (!hasValue && i + 1 < argc) value = argv[++i], hasValue = true;
            if (std::string error = applyValueOption(arg, hasValue, value, options); !error.empty())
                return {std::nullopt, error};
            continue;
        } else {
            return {std::nullopt, "unknown option '" + printable(argv[i]) + "' (try --help)"};
        }
        if (hasValue) return {std::nullopt, printable(arg) + " takes no value"};
    }
    if ((options.com1.kind == DeviceSpec::Kind::SimCable) != (options.com2.kind == DeviceSpec::Kind::SimCable))
        return {std::nullopt, "sim:cable joins COM1 and COM2: give it to both (--com1 sim:cable --com2 sim:cable)"};
    if (options.com1.kind == DeviceSpec::Kind::Path && options.com2 == options.com1)
        return {std::nullopt, "--com1 and --com2 name the same device '" + printable(options.com1.path) + "'"};
    return {options, {}};
}

}  // namespace quintrel
