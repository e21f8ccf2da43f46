#include "bus/register_text.h"

#include <cctype>
#include <utility>

#include "bus/uart_registers.h"

namespace quintrel {

std::string formatHex2(int value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const int byte = value & 0xFF;
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

namespace uart {

std::string lineFormatText(std::uint8_t lcr) {
    const int bits = wordLengthOf(lcr);
    char parity = 'N';
    if (lcr & kLcrParityEnable) {
        const bool even = lcr & kLcrEvenParity;
        parity = (lcr & kLcrStickParity) ? (even ? 'S' : 'M') : (even ? 'E' : 'O');
    }
    // The stop bit of the LCR gives one and a half with 5 data bits and two otherwise.
    const char* stop = !(lcr & kLcrStopBits) ? "1" : (bits == 5 ? "1.5" : "2");
    return std::to_string(bits) + parity + stop;
}

std::optional<std::uint8_t> parseLineFormat(std::string_view text) {
    if (text.size() < 3) return std::nullopt;
    const char bits = text[0];
    if (bits < '5' || bits > '8') return std::nullopt;
    std::uint8_t lcr = wordLengthBits(bits - '0');
    switch (std::toupper(static_cast<unsigned char>(text[1]))) {
        case 'N': break;
        case 'O': lcr |= kLcrParityEnable; break;
        case 'E': lcr |= kLcrParityEnable | kLcrEvenParity; break;
        case 'M': lcr |= kLcrParityEnable | kLcrStickParity; break;
        case 'S': lcr |= kLcrParityEnable | kLcrEvenParity | kLcrStickParity; break;
        default: return std::nullopt;
    }
    const std::string_view stop = text.substr(2);
    if (stop == "1") return lcr;
    if ((stop == "1.5" && bits == '5') || (stop == "2" && bits != '5'))
        return static_cast<std::uint8_t>(lcr | kLcrStopBits);
    return std::nullopt;
}

std::string clockText(std::uint32_t hz) {
    // Hz, kHz or MHz, with as many decimals as the value has (at most six).
    const std::uint32_t unit = hz >= 1'000'000 ? 1'000'000 : hz >= 1000 ? 1000 : 1;
    std::string text = std::to_string(hz / unit);
    if (std::uint32_t rest = hz % unit; rest != 0) {
        std::string decimals = std::to_string(rest + unit).substr(1);
        decimals.erase(decimals.find_last_not_of('0') + 1);
        text += "." + decimals;
    }
    return text + (unit == 1'000'000 ? " MHz" : unit == 1000 ? " kHz" : " Hz");
}

std::optional<std::uint32_t> parseClock(std::string_view text) {
    std::uint64_t scale = 1;
    for (auto [suffix, factor] : {std::pair{"MHz", 1'000'000}, std::pair{"M", 1'000'000}, std::pair{"kHz", 1000},
                                  std::pair{"k", 1000}, std::pair{"Hz", 1}}) {
        if (text.ends_with(suffix)) {
            text.remove_suffix(std::string_view(suffix).size());
            scale = static_cast<std::uint64_t>(factor);
            break;
        }
    }
    // Digits, then at most one '.' with the decimals the unit can hold as whole Hz.
    std::uint64_t value = 0;
    std::uint64_t fraction = 0;  // scale divided down by the decimals taken
    bool digits = false, point = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            fraction = scale;
            continue;
        }
        if (c < '0' || c > '9' || value > kMaxUartClock) return std::nullopt;
        digits = true;
        if (!point) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0') * scale;
        } else {
            if (fraction < 10) return std::nullopt;  // finer than a Hz
            fraction /= 10;
            value += static_cast<std::uint64_t>(c - '0') * fraction;
        }
    }
    if (!digits || value < kMinUartClock || value > kMaxUartClock) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string flowText(Flow flow) {
    switch (flow) {
        case Flow::rtsCts: return "RTS/CTS";
        case Flow::xonXoff: return "XON/XOFF";
        case Flow::none: break;
    }
    return "none";
}

std::string clockAndFlowNotes(std::uint32_t clock, Flow flow) {
    std::string notes;
    if (clock != kPcClock) notes += ", " + clockText(clock);
    if (flow != Flow::none) notes += ", " + flowText(flow);
    return notes;
}

std::optional<Flow> parseFlow(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "rtscts") return Flow::rtsCts;
    if (lower == "xonxoff") return Flow::xonXoff;
    if (lower == "none") return Flow::none;
    return std::nullopt;
}

}  // namespace uart

}  // namespace quintrel
