#include "bus/register_text.h"

#include <cctype>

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

}  // namespace uart
}  // namespace quintrel
