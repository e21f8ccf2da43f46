/*
 * Copies plain ASCII as it is, runs bytes from 0x80 up through a UTF-8 check, and writes control
 * characters, backslashes and whatever fails the check as escapes.
 */
#include "platform/printable.h"

#include <cstdint>
#include <cstdio>

namespace quintrel {

namespace {

void escapeByte(std::string& out, unsigned char byte) {
    switch (byte) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case 0x1B: out += "\\e"; return;
        case '\\': out += "\\\\"; return;
        default: {
            // Backslash, x, two hex digits and the terminating zero.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", byte);
            out += buf;
        }
    }
}

// Length of the valid UTF-8 sequence at `text[i]` and its code point, or 0 when the bytes
// there are not one.
std::size_t utf8Sequence(std::string_view text, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest is indexed by length: E0 80 80 decodes to 0, below the 0x800 that three bytes
    // need, and is refused.
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        char32_t code = 0;
        const std::size_t length = byte >= 0x80 ? utf8Sequence(text, i, code) : 0;
        if (length != 0 && code >= 0xA0) {  // C1 controls (U+0080-U+009F) stay escaped
            out.append(text.substr(i, length));
            i += length;
        } else {
            // A valid C1 control has all its bytes escaped, so U+009B (C2 9B) becomes \xc2\x9b. An
            // invalid byte is escaped alone, and decoding starts afresh at the next one.
            for (std::size_t k = 0; k < (length != 0 ? length : 1); ++k)
                escapeByte(out, static_cast<unsigned char>(text[i + k]));
            i += length != 0 ? length : 1;
        }
    }
    return out;
}

}  // namespace quintrel
