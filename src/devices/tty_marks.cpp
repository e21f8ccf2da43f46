#include "devices/tty_marks.h"

#include <cstring>

#include "bus/line_tap.h"

namespace quintrel {

std::size_t TtyMarkDecoder::decode(std::uint8_t* data, std::size_t size, std::uint8_t* flags) {
    // Most input holds no mark at all: taken as it is.
    lastHadMarks_ = state_ != State::plain || std::memchr(data, 0xFF, size);
    if (!lastHadMarks_) {
        std::memset(flags, 0, size);
        return size;
    }
    std::size_t out = 0;
    const auto put = [&](std::uint8_t byte, std::uint8_t faults) {
        data[out] = byte;
        flags[out++] = faults;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        switch (state_) {
            case State::plain:
                if (c == 0xFF) state_ = State::afterFF;
                else put(c, 0);
                break;
            case State::afterFF:
                state_ = c == 0x00 ? State::afterFF00 : State::plain;
                // 0xFF then anything but 0xFF or 0x00 is not a mark the kernel makes; the byte
                // after it is kept, so that decoding never grows the data.
                if (c != 0x00) put(c, 0);
                break;
            case State::afterFF00:
                state_ = State::plain;
                if (c == 0x00) put(0x00, line_flags::kBreak | line_flags::kFraming);
                else put(c, line_flags::kFraming | line_flags::kParity);
                break;
        }
    }
    return out;
}

}  // namespace quintrel
