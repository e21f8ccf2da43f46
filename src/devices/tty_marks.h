#pragma once
#include <cstddef>
#include <cstdint>

namespace quintrel {

// Undoes the marks the kernel puts into a tty's input when asked to mark faults (PARMRK):
// 0xFF 0xFF is a 0xFF byte, 0xFF 0x00 0x00 a break (received as a 0 byte), 0xFF 0x00 c a
// byte c received with a framing or parity error (the mark does not say which). A mark cut
// by the end of one read is finished by the next.
class TtyMarkDecoder {
public:
    // Decodes `size` bytes of `data` in place, with the faults of each decoded byte
    // (line_flags) in `flags`, which has room for `size`; returns how many bytes remain.
    std::size_t decode(std::uint8_t* data, std::size_t size, std::uint8_t* flags);
    void reset() { state_ = State::plain; }
    // Whether the last decode met a 0xFF, the start of every mark.
    bool lastHadMarks() const { return lastHadMarks_; }

private:
    enum class State { plain, afterFF, afterFF00 };
    State state_ = State::plain;
    bool lastHadMarks_ = false;
};

}  // namespace quintrel
