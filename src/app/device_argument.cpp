// The device of --comN (or a positional argument): its kind, what it needs (a path, a
// HOST:PORT), and the "@RATE,FORMAT" any kind may carry; and the text written back.
#include "app/device_argument.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/printable.h"
#include "bus/register_text.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {

using Kind = DeviceArgument::Kind;
using namespace uart;

constexpr const char* kRfc2217Scheme = "rfc2217://";
constexpr const char* kTcpScheme = "tcp://";

// A bare name such as ttyUSB0 is no path: it needs one of these prefixes, so a mistyped kind is
// reported instead of being taken for a file.
bool isPath(const std::string& text) {
    return text.starts_with("/") || text.starts_with("./") || text.starts_with("../");
}

// The length limit keeps the std::stoi calls that follow within int: 5 digits for a port, 6 for a
// rate. Empty text fails too, so std::stoi is never given text it would throw on.
bool allDigits(const std::string& text, std::size_t most) {
    return !text.empty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The forms of the kinds that `wanted` picks, comma-separated: "sim, sim:loopback".
template <typename Wanted>
std::string formsOf(Wanted wanted) {
    std::string forms;
    for (const DeviceKindInfo& info : deviceKinds())
        if (wanted(info)) forms += (forms.empty() ? "" : ", ") + std::string(info.form);
    return forms;
}

// What is wrong with HOST:PORT, or nothing when it is right.
std::string endpointProblem(const std::string& scheme, const std::string& rest) {
    // The checks run from the outside in, so that the message names the first thing wrong. Both
    // branches only split the text into host and port; the tests after them apply to either form.
    const std::string form = scheme + "HOST:PORT";
    if (rest.empty()) return "missing HOST:PORT (" + form + ")";
    std::string host, port;
    if (rest.starts_with("[")) {
        // "[::1]:23" has its bracket at index 4, which gives host "::1" and port "23".
        const auto close = rest.find(']');
        if (close == std::string::npos) return "missing ']' after the IPv6 address (" + scheme + "[ADDRESS]:PORT)";
        host = rest.substr(1, close - 1);
        // This must come before the next test, which looks at the character after the bracket.
        if (close + 1 == rest.size()) return "missing port (" + scheme + "[ADDRESS]:PORT)";
        if (rest[close + 1] != ':') return "expected ':' and the port after ']'";
        port = rest.substr(close + 2);
    } else {
        // The last colon splits, so "::1:23" gives host "::1" and port "23"; the colon left in the
        // host then shows an address without brackets, and the message spells it as "[::1]:23".
        const auto colon = rest.rfind(':');
        if (colon == std::string::npos) return "missing port (" + form + ")";
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string::npos)
            return "an IPv6 address goes in brackets (" + scheme + "[" + host + "]:" + port + ")";
    }
    if (host.empty()) return "missing host (" + form + ")";
    if (port.empty()) return "missing port (" + form + ")";
    // The digit test comes first because std::stoi throws on text without a number. 0 and 65536
    // are both refused here.
    if (!allDigits(port, 5) || std::stoi(port) < 1 || std::stoi(port) > 65535)
        return "port '" + port + "' is not a number from 1 to 65535";
    // With the port already checked, what parseEndpoint() still refuses is put down to the host.
    // An empty result therefore means that parseEndpoint() accepted this same text, which
    // parseDevice() relies on.
    if (!parseEndpoint(rest))
        return "host '" + host + "' may hold only letters, digits, '.', '-', '_' (and ':' '%' in brackets)";
    return {};
}

DeviceArgumentResult failed(std::string why) { return {std::nullopt, std::move(why)}; }

// The device without its settings.
DeviceArgumentResult parseDevice(const std::string& text) {
    for (const DeviceKindInfo& info : deviceKinds()) {
        // The forms of these three are patterns for the help text, so the literal word PATH must
        // not match as a device.
        if (info.kind == Kind::Path || info.kind == Kind::Rfc2217 || info.kind == Kind::Tcp) continue;
        if (text == info.form) return {DeviceArgument{info.kind}, {}};
    }
    for (auto [scheme, kind] : {std::pair{kRfc2217Scheme, Kind::Rfc2217}, std::pair{kTcpScheme, Kind::Tcp}}) {
        if (!text.starts_with(scheme)) continue;
        const std::string rest = text.substr(std::string(scheme).size());
        if (std::string why = endpointProblem(scheme, rest); !why.empty()) return failed(why);
        DeviceArgument device{kind};
        // The dereference holds because endpointProblem() has just parsed the same text
        // successfully.
        device.endpoint = *parseEndpoint(rest);
        return {device, {}};
    }
    if (isPath(text)) return {DeviceArgument{Kind::Path, text}, {}};
    // The valid simulated forms have matched in the loop above, so what gets here is a wrong
    // suffix, and only the forms that start with "sim" are listed.
    if (text.starts_with("sim:")) {
        const auto simulated = [](const DeviceKindInfo& info) { return std::string_view(info.form).starts_with("sim"); };
        return failed("unknown simulated device '" + text + "' (" + formsOf(simulated) + ")");
    }
    const auto named = [](const DeviceKindInfo& info) { return info.kind != Kind::Path; };
    std::string hint;
    // Both "ttyS0" and "dev/ttyS0" are answered with /dev/ttyS0: the four characters of "dev/" are
    // dropped before the full prefix is added.
    if (text.starts_with("tty") || text.starts_with("dev/"))
        hint = "; a path starts with '/', as in /dev/" + text.substr(text.starts_with("dev/") ? 4 : 0);
    return failed("unknown device '" + text + "' (expected " + formsOf(named) + " or a path such as /dev/ttyUSB0)" + hint);
}

std::optional<LineSettings> parseSettings(const std::string& text, std::string& why) {
    if (text.empty()) {
        why = "settings after '@' are missing (RATE or RATE,FORMAT, such as 2400,7E1)";
        return std::nullopt;
    }
    const auto comma = text.find(',');
    LineSettings settings;
    // Without a comma the position is npos and substr() takes the whole text as the rate. "2400"
    // then leaves lcr unset, while "2400," goes on to parseFormat() with empty text and is judged
    // there.
    const auto rate = parseRate(text.substr(0, comma), why);
    if (!rate) return std::nullopt;
    settings.rate = *rate;
    if (comma == std::string::npos) return settings;
    settings.lcr = parseFormat(text.substr(comma + 1), why);
    if (!settings.lcr) return std::nullopt;
    return settings;
}

}  // namespace

// parseDevice() matches the fixed forms exactly and toArgument() writes them back, so changing one
// changes what is accepted as well as the help. The order here is also the order in which error
// messages list the kinds.
const std::vector<DeviceKindInfo>& deviceKinds() {
    static const std::vector<DeviceKindInfo> kinds = {
        {Kind::Sim, "sim", "a simulated 8250 with nothing attached (COM2's default)"},
        {Kind::SimLoopback, "sim:loopback", "a simulated 8250 with a loop-back plug (COM1's default)"},
        {Kind::SimEcho, "sim:echo", "a far end that sends back what it receives"},
        {Kind::SimTalker, "sim:talker", "a far end that sends a line of text about once a second"},
        {Kind::SimLines, "sim:lines", "a far end that moves CTS, DSR, CD and RI slowly"},
        {Kind::SimCable, "sim:cable", "on both ports: a null-modem cable from COM1 to COM2"},
        {Kind::None, "none", "no UART: every register reads 0xFF"},
        {Kind::IoPort, "ioport", "the real UART at its address, by port I/O (root, x86)"},
        {Kind::Path, "PATH", "a serial device: /dev/ttyUSB0, /dev/serial/by-id/..."},
        {Kind::Rfc2217, "rfc2217://HOST:PORT", "a serial port on an RFC 2217 (Telnet) server"},
        {Kind::Tcp, "tcp://HOST:PORT", "a raw TCP byte stream: no line control"},
    };
    return kinds;
}

std::optional<int> parseRate(const std::string& text, std::string& why) {
    constexpr unsigned kHighest = kMaxUartClock / 16;
    const int rate = allDigits(text, 8) ? std::stoi(text) : 0;
    if (rate < 50 || static_cast<unsigned>(rate) > kHighest) {
        why = "rate '" + text + "' is not a whole number of baud from 50 to " + std::to_string(kHighest);
        return std::nullopt;
    }
    return rate;
}

std::string rateProblem(unsigned rate, std::uint32_t clock) {
    // A chip makes clock / (16 x divisor), rounded to the whole baud (110 from 1047).
    if (clockMakes(clock, rate)) return {};
    const std::string made = clock == kPcClock ? "one the 8250 makes (115200 / divisor)"
                                               : "one a " + clockText(clock) + " clock makes (" +
                                                     std::to_string(clock) + " / 16 / divisor)";
    const unsigned top = rateOfDivisor(1, clock);
    if (rate > top) return "rate " + std::to_string(rate) + " is not " + made + "; the highest is " + std::to_string(top);
    const unsigned bottom = rateOfDivisor(0xFFFF, clock);
    if (rate < bottom) return "rate " + std::to_string(rate) + " is not " + made + "; the lowest is " + std::to_string(bottom);
    const int below = std::min(static_cast<int>(clock / (16ull * rate)) + 1, 0xFFFF);
    const unsigned above = rateOfDivisor(std::max(below - 1, 1), clock), under = rateOfDivisor(below, clock);
    return "rate " + std::to_string(rate) + " is not " + made + "; the nearest are " + std::to_string(under) + " and " +
           std::to_string(above);
}

std::uint32_t chosenUartClock(unsigned rate) {
    if (rate <= static_cast<unsigned>(kBaseRate)) return kPcClock;
    for (std::uint32_t clock : {14'745'600u, 48'000'000u})
        if (clockMakes(clock, rate)) return clock;
    return 16 * rate;
}

std::optional<std::uint8_t> parseFormat(const std::string& text, std::string& why) {
    const auto lcr = parseLineFormat(text);
    // Unlike parseRate(), this clears the reason on success.
    why = lcr ? "" : "format '" + text + "' is not data bits 5-8, parity N, E, O, M or S, and stop bits 1, 1.5 (5 bits) or 2";
    return lcr;
}

std::string LineSettings::text() const {
    if (!lcr) return std::to_string(rate);
    return std::to_string(rate) + "," + lineFormatText(*lcr);  // "2400,7E1"
}

std::string DeviceArgument::toArgument() const {
    std::string text;
    switch (kind) {
        case Kind::Path: text = path; break;
        case Kind::Rfc2217: text = kRfc2217Scheme + endpoint.text(); break;
        case Kind::Tcp: text = kTcpScheme + endpoint.text(); break;
        default:
            // The remaining kinds take no operand, so their form in the table is the whole
            // argument.
            for (const DeviceKindInfo& info : deviceKinds())
                if (info.kind == kind) text = info.form;
    }
    return settings ? text + "@" + settings->text() : text;
}

DeviceArgumentResult parseDeviceArgument(const std::string& text) {
    // Settings follow the last '@': a HOST or a by-id name holds none.
    const auto at = text.rfind('@');
    DeviceArgumentResult result = parseDevice(text.substr(0, at));
    // The messages quote the argument as typed, so they pass through printable() before they are
    // returned.
    if (!result.device) return {std::nullopt, printable(result.error)};
    if (at == std::string::npos) return result;
    std::string why;
    result.device->settings = parseSettings(text.substr(at + 1), why);
    // An '@' with nothing usable after it refuses the whole argument; the device is not returned
    // with its settings silently left out.
    if (!result.device->settings) return {std::nullopt, printable(why)};
    return result;
}

}  // namespace quintrel
