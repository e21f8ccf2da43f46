#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bus/uart_registers.h"

namespace quintrel {

// The text of a byte as exactly two uppercase hexadecimal digits ("0A", "FF").
std::string formatHex2(int value);

namespace uart {
// The word length, parity and stop bits an LCR holds, as "8N1", "7E2", "5O1.5" or "8M1"
// (stick parity: M for mark, S for space); break and DLAB are not part of it.
std::string lineFormatText(std::uint8_t lcr);
// The LCR of such a text (parity in either case); none for a text that names no format.
std::optional<std::uint8_t> parseLineFormat(std::string_view text);

// A UART clock in Hz as "1.8432 MHz", "48 MHz", "3.6864 MHz", "800 Hz".
std::string clockText(std::uint32_t hz);
// A clock as "14.7456M", "48MHz", "1843.2k" or "1843200" (Hz): a whole number of Hz from
// kMinUartClock to kMaxUartClock; none for another text.
std::optional<std::uint32_t> parseClock(std::string_view text);

// A flow control as the info line shows it ("RTS/CTS", "XON/XOFF", "none"), and as the
// command line names it ("rtscts", "xonxoff", "none", in either case).
std::string flowText(Flow flow);
// What a port's info line adds for a clock other than the PC's and a flow control:
// ", 48 MHz, RTS/CTS"; empty for neither.
std::string clockAndFlowNotes(std::uint32_t clock, Flow flow);
std::optional<Flow> parseFlow(std::string_view text);
}  // namespace uart

}  // namespace quintrel
