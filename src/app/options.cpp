#include "app/options.h"

#include <algorithm>
#include <string_view>

#include "platform/printable.h"
#include "transfer_io/child_program.h"
#include "bus/register_text.h"

namespace quintrel {

using Kind = DeviceArgument::Kind;

const std::vector<OptionInfo>& commandOptions() {
    static const std::vector<OptionInfo> options = {
        {{"--com1"}, "DEVICE", "what answers at COM1 (0x3F8); also the first DEVICE"},
        {{"--com2"}, "DEVICE", "what answers at COM2 (0x2F8); also the second DEVICE"},
        {{"-b"}, "RATE", "COM1's rate at start: @RATE on COM1's DEVICE"},
        {{"--rates"}, "extended", "19200 to 115200 baud after 9600 in the baud table"},
        {{"--uart-clock"}, "[COMn:]HZ", "the UART clock of both ports or one (48M, 14.7456M)"},
        {{"--flow"}, "[COMn:]MODE", "rtscts, xonxoff or none, on both ports or one"},
        {{"--log"}, "FILE", "append every byte and register change to FILE"},
        {{"--map"}, "MAPS", "change bytes as they arrive or leave (MAPS below)"},
        {{"--share"}, "[COMn:]ADDRESS", "share COM1 (COMn) at unix:PATH or tcp:[HOST:]PORT"},
        {{"--send-command"}, "COMMAND", "send a file with COMMAND FILE instead of sz"},
        {{"--receive-command"}, "COMMAND", "receive files with COMMAND instead of rz"},
        {{"--zmodem-auto"}, "", "a ZMODEM start in terminal mode offers the transfer"},
        {{"--console"}, "", "start in the VT console (F8 on the main menu opens it)"},
        {{"--command-key"}, "KEY", "the VT console's command key: ctrl-a to ctrl-z (ctrl-t)"},
        {{"--backspace"}, "del|bs", "what Backspace sends in the VT console (del)"},
        {{"--timestamp"}, "", "the VT console starts each received line with its time"},
        {{"--no-status-line"}, "", "no status line at the bottom of the VT console"},
        {{"--list"}, "", "list this machine's serial devices and exit"},
        {{"--help", "-h"}, "", "show this help and exit"},
        {{"--version"}, "", "show the version and exit"},
    };
    return options;
}

namespace {
// "  NAME   what it does", the texts lined up in one column.
std::string helpLine(const std::string& name, const std::string& help) {
    constexpr std::size_t kTextColumn = 24;
    std::string line = "  " + name;
    // At least two spaces follow the name. "  --com1 DEVICE" is 15 characters and is padded to 24;
    // a name of 30 makes 32, so its text starts after 34.
    line.resize(std::max(kTextColumn, line.size() + 2), ' ');
    return line + help + "\n";
}
}  // namespace

std::string usageText() {
    std::string text =
        "Usage: quintrel [OPTION]... [DEVICE [DEVICE]]\n"
        "       quintrel --list | --help | -h | --version\n"
        "\n"
        "A full-screen tool for serial ports, driven from the keyboard.\n"
        "\n";
    for (const OptionInfo& option : commandOptions()) {
        std::string names;
        for (const char* spelling : option.spellings) names += (names.empty() ? "" : ", ") + std::string(spelling);
        if (*option.value) names += std::string(" ") + option.value;
        text += helpLine(names, option.help);
    }
    text += "\nDEVICE is what answers at the port's 8250 registers:\n";
    for (const DeviceKindInfo& kind : deviceKinds()) text += helpLine(kind.form, kind.help);
    text += "\nMAPS is a comma-separated list of these (terminal mode applies all but ICRNL,\n"
            "the received ones in ASCII display only):\n";
    for (const LineMaps::Info& map : LineMaps::all()) text += helpLine(map.name, map.help);
    text +=
        "\nAny DEVICE may end in @RATE,FORMAT or @RATE, as /dev/ttyUSB0@115200,8N1: the\n"
        "port starts with them, as if set on the menu (for sim:echo and sim:talker they\n"
        "are the far end's, 9600,8N1 unless given). RATE is the UART clock / 16 /\n"
        "divisor, from 50 (115200 / divisor on the PC's 1.8432 MHz clock; a rate above\n"
        "115200 chooses a faster clock unless --uart-clock names one); FORMAT is data\n"
        "bits 5-8, parity N, E, O, M or S, stop bits 1, 1.5 or 2. A rate above 9600\n"
        "adds the extended rates. quintrel(1) tells the keys, the capture log's format\n"
        "and the signals.\n"
        "\n"
        "Keys of the main screen: Up and Down choose an item, Left and Right change it,\n"
        "F1 ASCII or HEX, F2 local echo, F3 terminal mode (ASCII) or data scope (HEX),\n"
        "F5 finds the selected port's rate, word length and parity by listening (any key\n"
        "stops it), F6 sends a break, F7 sends bytes typed in hex (1B 5B 41 0D); row 23\n"
        "counts the line errors seen. F8 opens the VT console. F9 sends a file (ZMODEM,\n"
        "YMODEM or XMODEM through lrzsz, or as text at a pace), F10 receives one; Esc\n"
        "cancels either.\n"
        "\n"
        "The VT console shows the selected port as a VT terminal at the window's size;\n"
        "keys go out as a terminal sends them. Ctrl-T and then: q quit, b break, m the\n"
        "main screen (F8 comes back), e local echo, t timestamps, c clear, l capture\n"
        "log, h help; Ctrl-T twice sends Ctrl-T.\n"
        "\n"
        "To quit: Ctrl-T q in the VT console; on the main screen choose Exit to DOS, set\n"
        "it to YES and press Return; while the window is too small, q, Esc or Ctrl-C.\n"
        "\n"
        "A wrong rate and format on a live line: quintrel --com2 sim:talker@2400,7E1\n"
        "then choose COM2:, press F1 and F3 for terminal mode, and step Baud Rate, Word\n"
        "Length and Parity from the menu until the text reads clean, or press F5 on the\n"
        "menu to have them found.\n";
    return text;
}

std::string versionText() {
    return std::string("quintrel ") + QUINTREL_VERSION + "\n"
           "Free to use, copy and pass on, changed or not. It comes with no warranty of any kind.\n";
}

namespace {

// The options being gathered, with what only the whole command line settles.
struct Gathered {
    Options options;
    std::optional<int> com1Rate;  // -b
    int positionals = 0;
    std::array<std::optional<std::uint32_t>, 2> clocks;  // --uart-clock, per port
    std::array<std::string, 2> rateOrigin;  // how an error about a port's start rate begins
};

std::string setDevice(std::string_view name, const std::string& value, DeviceArgument& port, Gathered& g) {
    DeviceArgumentResult parsed = parseDeviceArgument(value);
    if (!parsed.device) return std::string(name) + ": " + printable(value) + ": " + parsed.error;
    port = *parsed.device;
    g.rateOrigin[&port == &g.options.com1 ? 0 : 1] = std::string(name) + ": " + printable(value) + ": ";
    return {};
}

// The ports a per-port value is for: "COM1:" or "COM2:" before it, or both without; the
// prefix is taken off `text`.
std::pair<int, int> portsOfValue(std::string_view& text) {
    for (int com : {0, 1}) {
        const std::string prefix = "COM" + std::to_string(com + 1) + ":";
        if (text.starts_with(prefix)) {
            text.remove_prefix(prefix.size());
            return {com, com};
        }
    }
    return {0, 1};
}

// "48M" for both ports, "COM2:14.7456M" for one.
std::string setUartClock(const std::string& value, Gathered& g) {
    std::string_view text = value;
    const auto [first, last] = portsOfValue(text);
    const auto clock = uart::parseClock(text);
    if (!clock)
        return "--uart-clock: '" + printable(value) + "' is not [COM1:|COM2:]HZ with HZ from " +
               uart::clockText(uart::kMinUartClock) + " to " + uart::clockText(uart::kMaxUartClock) +
               " (1843200, 14.7456M, 48MHz)";
    for (int com = first; com <= last; ++com) g.clocks[com] = *clock;
    return {};
}

// "rtscts" for both ports, "COM1:xonxoff" for one.
std::string setFlow(const std::string& value, Gathered& g) {
    std::string_view text = value;
    const auto [first, last] = portsOfValue(text);
    const auto flow = uart::parseFlow(text);
    if (!flow) return "--flow: '" + printable(value) + "' is not [COM1:|COM2:]MODE with MODE rtscts, xonxoff or none";
    for (int com = first; com <= last; ++com) g.options.flow[com] = *flow;
    return {};
}

// --share [COM1:|COM2:]ADDRESS: one share a port, COM1's without a prefix.
std::string applyShare(bool hasValue, const std::string& value, Gathered& g) {
    if (!hasValue || value.empty()) return "--share: missing ADDRESS (unix:PATH or tcp:[HOST:]PORT)";
    std::string_view text = value;
    const int com = portsOfValue(text).first;
    const std::string address(text);
    if (g.options.shares[com]) return "--share: COM" + std::to_string(com + 1) + " is shared already (one --share a port)";
    std::string why;
    g.options.shares[com] = parseShareAddress(address, why);
    return g.options.shares[com] ? std::string() : "--share: " + printable(address) + ": " + why;
}

// An option that takes a value, with its value.
std::string applyValueOption(std::string_view arg, bool hasValue, const std::string& value, Gathered& g) {
    if (arg == "--com1" || arg == "--com2") {
        if (!hasValue) return std::string(arg) + ": missing DEVICE (see --help for the kinds)";
        return setDevice(arg, value, arg == "--com1" ? g.options.com1 : g.options.com2, g);
    }
    if (arg == "--uart-clock") return hasValue ? setUartClock(value, g) : "--uart-clock: missing HZ";
    if (arg == "--flow") return hasValue ? setFlow(value, g) : "--flow: missing MODE (rtscts, xonxoff or none)";
    if (arg == "-b") {
        if (!hasValue) return "-b: missing RATE";
        std::string why;
        g.com1Rate = parseRate(value, why);
        return g.com1Rate ? std::string() : "-b: " + printable(why);
    }
    if (arg == "--rates") {
        if (value != "extended")
            return "--rates: expected 'extended'" + (hasValue ? ", not '" + printable(value) + "'" : std::string());
        g.options.extendedRates = true;
        return {};
    }
    if (arg == "--command-key") {
        const auto key = hasValue ? parseControlKey(value) : std::nullopt;
        if (!key) return "--command-key: expected a control key such as ctrl-t" + (hasValue ? ", not '" + printable(value) + "'" : std::string());
        g.options.commandKey = *key;
        return {};
    }
    if (arg == "--backspace") {
        if (value != "del" && value != "bs")
            return "--backspace: expected 'del' or 'bs'" + (hasValue ? ", not '" + printable(value) + "'" : std::string());
        g.options.backspaceAsBs = value == "bs";
        return {};
    }
    if (arg == "--share") return applyShare(hasValue, value, g);
    if (arg == "--send-command" || arg == "--receive-command") {
        if (!hasValue) return std::string(arg) + ": missing COMMAND";
        std::string why;
        auto words = splitCommandWords(value, why);
        if (words.empty()) return std::string(arg) + ": " + printable(value) + ": " + why;
        (arg == "--send-command" ? g.options.sendCommand : g.options.receiveCommand) = std::move(words);
        return {};
    }
    if (arg == "--map") {
        if (!hasValue || value.empty()) return "--map: missing MAPS (" + LineMaps::allNames() + ")";
        return printable(g.options.maps.add(value).value_or(std::string()));
    }
    if (!hasValue || value.empty()) return "--log: missing FILE";
    g.options.logPath = value;
    return {};
}

bool takesValue(std::string_view arg) {
    return arg == "--com1" || arg == "--com2" || arg == "-b" || arg == "--rates" || arg == "--log" || arg == "--map" ||
           arg == "--uart-clock" || arg == "--flow" || arg == "--share" || arg == "--send-command" ||
           arg == "--receive-command" || arg == "--command-key" || arg == "--backspace";
}

std::string applyArgument(int& i, int argc, const char* const* argv, Gathered& g) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("-")) {
        if (g.positionals == 2) return "a third DEVICE '" + printable(arg) + "': there are only COM1 and COM2";
        const bool first = g.positionals++ == 0;
        return setDevice(first ? "COM1" : "COM2", std::string(arg), first ? g.options.com1 : g.options.com2, g);
    }
    std::string value;
    bool hasValue = false;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
        value = std::string(arg.substr(eq + 1));
        arg = arg.substr(0, eq);
        hasValue = true;
    }
    if (takesValue(arg)) {
        if (!hasValue && i + 1 < argc) value = argv[++i], hasValue = true;
        return applyValueOption(arg, hasValue, value, g);
    }
    bool statusLineUnused = true;
    bool* flag = arg == "--help" || arg == "-h" ? &g.options.help
                 : arg == "--version"           ? &g.options.version
                 : arg == "--list"              ? &g.options.list
                 : arg == "--zmodem-auto"       ? &g.options.zmodemAuto
                 : arg == "--console"           ? &g.options.console
                 : arg == "--timestamp"         ? &g.options.timestamps
                 : arg == "--no-status-line"    ? &statusLineUnused
                                                : nullptr;
    if (!flag) return "unknown option '" + printable(argv[i]) + "' (try --help)";
    if (hasValue) return printable(arg) + " takes no value";
    *flag = true;
    if (flag == &statusLineUnused) g.options.statusLine = false;
    return {};
}

// A port's clock: the one named, or the one its start rate needs; and the start rate
// checked against it. Port I/O drives the chip on the board, whose clock is the PC's.
std::string settleUartClock(int com, Gathered& g) {
    const DeviceArgument& port = com == 0 ? g.options.com1 : g.options.com2;
    const auto start = port.portSettings();
    const std::string name = "COM" + std::to_string(com + 1);
    if (port.kind == Kind::IoPort && g.clocks[com] && *g.clocks[com] != uart::kPcClock)
        return "--uart-clock: " + name + " is the chip on the board by port I/O; its clock is " +
               uart::clockText(uart::kPcClock) + ", not " + uart::clockText(*g.clocks[com]);
    std::uint32_t clock = g.clocks[com].value_or(uart::kPcClock);
    if (!g.clocks[com] && start && port.kind != Kind::IoPort) clock = chosenUartClock(static_cast<unsigned>(start->rate));
    if (start)
        if (std::string why = rateProblem(static_cast<unsigned>(start->rate), clock); !why.empty())
            return (g.rateOrigin[com].empty() ? name + ": " : g.rateOrigin[com]) + printable(why);
    g.options.uartClock[com] = clock;
    return {};
}

// What holds only for the whole command line.
std::string finish(Gathered& g) {
    Options& o = g.options;
    if (g.com1Rate) {
        if (!o.com1.settings) o.com1.settings = LineSettings{};
        o.com1.settings->rate = *g.com1Rate;
        g.rateOrigin[0] = "-b: ";
    }
    if ((o.com1.kind == Kind::SimCable) != (o.com2.kind == Kind::SimCable))
        return "sim:cable joins COM1 and COM2: give it to both (--com1 sim:cable --com2 sim:cable)";
    if (o.com1.kind == Kind::Path && o.com2.kind == Kind::Path && o.com1.path == o.com2.path)
        return "--com1 and --com2 name the same device '" + printable(o.com1.path) + "'";
    for (int com : {0, 1}) {
        if (std::string error = settleUartClock(com, g); !error.empty()) return error;
        // The chip by port I/O has no flow of its own, a raw stream and an empty bus none at all.
        const Kind kind = (com == 0 ? o.com1 : o.com2).kind;
        if (o.flow[com] != uart::Flow::none && (kind == Kind::IoPort || kind == Kind::Tcp || kind == Kind::None))
            return "--flow: COM" + std::to_string(com + 1) + " is " +
                   (kind == Kind::IoPort ? "the chip by port I/O, which keeps no flow control of its own"
                    : kind == Kind::Tcp  ? "a raw TCP stream, whose server keeps its own flow control"
                                         : "no UART");
    }
    // A rate beyond the standard table is one the menu must be able to show.
    for (const DeviceArgument* port : {&o.com1, &o.com2})
        if (port->settings && port->settings->rate > 9600) o.extendedRates = true;
    return {};
}

}  // namespace

std::optional<std::uint8_t> parseControlKey(std::string_view name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string_view rest = lower;
    bool prefixed = false;
    for (std::string_view prefix : {"ctrl-", "ctrl+", "c-", "^"}) {
        if (!prefixed && rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            prefixed = true;
        }
    }
    if (!prefixed || rest.size() != 1) return std::nullopt;
    const char c = rest[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 1);
    // Ctrl-@ is the byte 0, and Ctrl-[ is Esc, which starts every key sequence: neither serves.
    if (c == '\\' || c == ']' || c == '^' || c == '_') return static_cast<std::uint8_t>(c - 0x40);
    return std::nullopt;
}

ParseResult parseOptions(int argc, const char* const* argv) {
    Gathered g;
    // Starts past the program name. The whole line is read even after --help, so a wrong argument
    // later on still gives an error.
    for (int i = 1; i < argc; ++i)
        if (std::string error = applyArgument(i, argc, argv, g); !error.empty()) return {std::nullopt, error};
    if (std::string error = finish(g); !error.empty()) return {std::nullopt, error};
    return {g.options, {}};
}

}  // namespace quintrel
