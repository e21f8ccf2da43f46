#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quintrel {

// The text of a byte as exactly two uppercase hexadecimal digits ("0A", "FF").
std::string formatHex2(int value);

namespace uart {
// The word length, parity and stop bits an LCR holds, as "8N1", "7E2", "5O1.5" or "8M1"
// (stick parity: M for mark, S for space); break and DLAB are not part of it.
std::string lineFormatText(std::uint8_t lcr);
// The LCR of such a text (parity in either case); none for a text that names no format.
std::optional<std::uint8_t> parseLineFormat(std::string_view text);
}  // namespace uart

}  // namespace quintrel
