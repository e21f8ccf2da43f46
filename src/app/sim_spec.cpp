// The simulated devices of the command line: sim, sim:loopback, and the far-end devices
// with their settings, sim:echo@RATE,FORMAT and sim:talker@RATE,FORMAT, sim:lines and
// sim:cable.
#include <cctype>

#include "app/options.h"
#include "platform/uart_registers.h"

namespace quintrel {

namespace {

using namespace uart;

// "2400" gives 2400: a whole number of baud the 8250's divisor can make.
std::optional<int> parseRate(const std::string& text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int rate = std::stoi(text);
    if (rate < 50 || rate > kBaseRate) return std::nullopt;
    return rate;
}

// "7E1" gives the LCR of 7 data bits, even parity, one stop bit; "5N1.5" one and a half.
std::optional<std::uint8_t> parseFormat(const std::string& text) {
    if (text.size() < 3) return std::nullopt;
    const char bits = text[0];
    if (bits < '5' || bits > '8') return std::nullopt;
    std::uint8_t lcr = static_cast<std::uint8_t>(bits - '5');
    switch (std::toupper(static_cast<unsigned char>(text[1]))) {
        case 'N': break;
        case 'O': lcr |= kLcrParityEnable; break;
        case 'E': lcr |= kLcrParityEnable | kLcrEvenParity; break;
        case 'M': lcr |= kLcrParityEnable | kLcrStickParity; break;
        case 'S': lcr |= kLcrParityEnable | kLcrEvenParity | kLcrStickParity; break;
        default: return std::nullopt;
    }
    // The stop bit of the LCR gives one and a half with 5 data bits and two otherwise.
    const std::string stop = text.substr(2);
    if (stop == "1") return lcr;
    if ((stop == "1.5" && bits == '5') || (stop == "2" && bits != '5')) return lcr | kLcrStopBits;
    return std::nullopt;
}

std::optional<DeviceSpec> withSettings(DeviceSpec spec, const std::string& settings, std::string& why) {
    if (settings.empty()) return spec;
    const auto comma = settings.find(',');
    const std::string rateText = settings.substr(0, comma);
    const auto rate = parseRate(rateText);
    if (!rate) {
        why = "rate '" + rateText + "' is not a whole number of baud from 50 to 115200";
        return std::nullopt;
    }
    spec.peerRate = *rate;
    if (comma == std::string::npos) return spec;
    const std::string formatText = settings.substr(comma + 1);
    const auto lcr = parseFormat(formatText);
    if (!lcr) {
        why = "format '" + formatText + "' is not data bits 5-8, parity N, E, O, M or S, and stop bits 1, 1.5 (5 bits) or 2";
        return std::nullopt;
    }
    spec.peerLcr = *lcr;
    return spec;
}

}  // namespace

std::optional<DeviceSpec> parseSimSpec(const std::string& text, std::string& why) {
    using Kind = DeviceSpec::Kind;
    if (!text.starts_with("sim")) return std::nullopt;
    const auto at = text.find('@');
    const std::string device = text.substr(0, at);
    const std::string settings = at == std::string::npos ? "" : text.substr(at + 1);
    if (at != std::string::npos && settings.empty()) {
        why = "settings after '@' are missing (RATE or RATE,FORMAT, such as 2400,7E1)";
        return std::nullopt;
    }
    const std::pair<const char*, Kind> withPeerSettings[] = {{"sim:echo", Kind::SimEcho}, {"sim:talker", Kind::SimTalker}};
    for (auto [name, kind] : withPeerSettings)
        if (device == name) return withSettings(DeviceSpec{kind, {}}, settings, why);
    const std::pair<const char*, Kind> plain[] = {
        {"sim", Kind::Sim}, {"sim:loopback", Kind::SimLoopback}, {"sim:lines", Kind::SimLines}, {"sim:cable", Kind::SimCable}};
    for (auto [name, kind] : plain) {
        if (device != name) continue;
        if (!settings.empty()) {
            why = device + " takes no settings; the UART's own come from the menu";
            return std::nullopt;
        }
        return DeviceSpec{kind, {}};
    }
    return std::nullopt;
}

}  // namespace quintrel
