#include "app/options.h"

#include <algorithm>
#include <string_view>

#include "platform/printable.h"

namespace quintrel {

using Kind = DeviceArgument::Kind;

const std::vector<OptionInfo>& commandOptions() {
    static const std::vector<OptionInfo> options = {
        {{"--com1"}, "DEVICE", "what answers at COM1 (0x3F8); also the first DEVICE"},
        {{"--com2"}, "DEVICE", "what answers at COM2 (0x2F8); also the second DEVICE"},
        {{"-b"}, "RATE", "COM1's rate at start: @RATE on COM1's DEVICE"},
        {{"--rates"}, "extended", "19200 to 115200 baud after 9600 in the baud table"},
        {{"--log"}, "FILE", "append every byte and register change to FILE"},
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
    text +=
        "\nAny DEVICE may end in @RATE,FORMAT or @RATE, as /dev/ttyUSB0@115200,8N1: the\n"
        "port starts with them, as if set on the menu (for sim:echo and sim:talker they\n"
        "are the far end's, 9600,8N1 unless given). RATE is 115200 / divisor, from 50;\n"
        "FORMAT is data bits 5-8, parity N, E, O, M or S, stop bits 1, 1.5 or 2. A rate\n"
        "above 9600 adds the extended rates. quintrel(1) tells the keys, the capture\n"
        "log's format and the signals.\n"
        "\n"
        "Keys of the main screen: Up and Down choose an item, Left and Right change it,\n"
        "F1 ASCII or HEX, F2 local echo, F3 terminal mode (ASCII) or data scope (HEX),\n"
        "F5 finds the selected port's rate, word length and parity by listening (any key\n"
        "stops it), F6 sends a break, F7 sends bytes typed in hex (1B 5B 41 0D), F8\n"
        "opens the VT console; row 23 counts the line errors seen.\n"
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
};

std::string setDevice(std::string_view name, const std::string& value, DeviceArgument& port) {
    DeviceArgumentResult parsed = parseDeviceArgument(value);
    if (!parsed.device) return std::string(name) + ": " + printable(value) + ": " + parsed.error;
    port = *parsed.device;
    return {};
}

// An option that takes a value, with its value.
std::string applyValueOption(std::string_view arg, bool hasValue, const std::string& value, Gathered& g) {
    if (arg == "--com1" || arg == "--com2") {
        if (!hasValue) return std::string(arg) + ": missing DEVICE (see --help for the kinds)";
        return setDevice(arg, value, arg == "--com1" ? g.options.com1 : g.options.com2);
    }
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
    if (!hasValue || value.empty()) return "--log: missing FILE";
    g.options.logPath = value;
    return {};
}

bool takesValue(std::string_view arg) {
    return arg == "--com1" || arg == "--com2" || arg == "-b" || arg == "--rates" || arg == "--log" ||
           arg == "--command-key" || arg == "--backspace";
}

std::string applyArgument(int& i, int argc, const char* const* argv, Gathered& g) {
    std::string_view arg = argv[i];
    if (!arg.starts_with("-")) {
        if (g.positionals == 2) return "a third DEVICE '" + printable(arg) + "': there are only COM1 and COM2";
        const bool first = g.positionals++ == 0;
        return setDevice(first ? "COM1" : "COM2", std::string(arg), first ? g.options.com1 : g.options.com2);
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

// What holds only for the whole command line.
std::string finish(Gathered& g) {
    Options& o = g.options;
    if (g.com1Rate) {
        if (!o.com1.settings) o.com1.settings = LineSettings{};
        o.com1.settings->rate = *g.com1Rate;
    }
    if ((o.com1.kind == Kind::SimCable) != (o.com2.kind == Kind::SimCable))
        return "sim:cable joins COM1 and COM2: give it to both (--com1 sim:cable --com2 sim:cable)";
    if (o.com1.kind == Kind::Path && o.com2.kind == Kind::Path && o.com1.path == o.com2.path)
        return "--com1 and --com2 name the same device '" + printable(o.com1.path) + "'";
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
    for (int i = 1; i < argc; ++i)
        if (std::string error = applyArgument(i, argc, argv, g); !error.empty()) return {std::nullopt, error};
    if (std::string error = finish(g); !error.empty()) return {std::nullopt, error};
    return {g.options, {}};
}

}  // namespace quintrel
