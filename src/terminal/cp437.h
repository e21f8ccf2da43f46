#pragma once
#include <cstdint>
#include <optional>

namespace quintrel {

// The glyph that the PC text screen draws for a code, as a Unicode code point.
char32_t cp437ToUnicode(std::uint8_t glyph);
// The code of a printable character in the PC character set, if it has one (for typed input).
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);
// A plain ASCII character that stands in for a glyph where the terminal cannot show Unicode.
char asciiStandIn(std::uint8_t glyph);

}  // namespace quintrel
