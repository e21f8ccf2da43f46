#pragma once
#include <cstddef>
#include <cstdint>

namespace quintrel {

// Watches received bytes for the start of a ZMODEM session the far side begins: its first
// hex header, "**", ZDLE, "B0" and the frame type's second digit. A receiver started there
// (rz) opens with ZRINIT ("**\x18B01..."): it waits for a file, and a send is offered. A
// sender (sz) opens with ZRQINIT ("**\x18B00..."): a receive is offered.
class ZmodemStartDetector {
public:
    enum class Offer { none, send, receive };

    Offer feed(std::uint8_t byte) {
        static constexpr std::uint8_t kHead[] = {'*', '*', 0x18, 'B', '0'};
        if (matched_ == sizeof kHead) {
            matched_ = 0;
            if (byte == '1') return Offer::send;
            if (byte == '0') return Offer::receive;
        }
        if (byte == kHead[matched_]) {
            ++matched_;
        } else {
            // "***" still holds a start: the last two stars count.
            matched_ = byte == '*' ? (matched_ >= 1 && matched_ <= 2 ? 2 : 1) : 0;
        }
        return Offer::none;
    }
    void reset() { matched_ = 0; }

private:
    std::size_t matched_ = 0;
};

}  // namespace quintrel
