/*
 * Encodes and decodes Telnet framing. The append functions add to the end of the caller's buffer,
 * while the decoder runs each incoming byte through a state machine that calls its handlers from
 * inside feed(), in stream order. Its position and any partial subnegotiation stay in members
 * between feeds, until reset() returns it to plain data.
 */
#include "devices/rfc2217_telnet.h"

namespace quintrel::telnet {

void appendEscaped(std::vector<std::uint8_t>& out, std::uint8_t byte) {
    out.push_back(byte);
    if (byte == kIac) out.push_back(kIac);
}

void appendComPort(std::vector<std::uint8_t>& out, std::uint8_t command, const std::vector<std::uint8_t>& value) {
    out.insert(out.end(), {kIac, kSb, kOptComPort, command});
    // Only the value is escaped, so the command must not be 255. A value of {1, 255} goes out as 1
    // 255 255, then IAC SE.
    for (std::uint8_t b : value) appendEscaped(out, b);
    out.insert(out.end(), {kIac, kSe});
}

void appendOption(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
    out.insert(out.end(), {kIac, verb, option});
}

void Decoder::reset() {
    state_ = State::Data;
    sub_.clear();
}

void Decoder::feed(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) take(bytes[i]);
}

void Decoder::take(std::uint8_t byte) {
    switch (state_) {
        case State::Data:
            if (byte == kIac) state_ = State::Iac;
            else h_.data(byte);
            return;
        case State::Iac:
            // Holds for a doubled IAC and for two-byte commands; the verbs (251 to 254) and SB
            // override it below.
            state_ = State::Data;
            if (byte == kIac) h_.data(kIac);
            else if (byte >= kWill && byte <= kDont) {
                verb_ = byte;
                state_ = State::Verb;
            } else if (byte == kSb) {
                sub_.clear();
                state_ = State::Sub;
            }
            return;  // other commands (NOP, GA, ...) carry nothing for a serial line
        case State::Verb:
            state_ = State::Data;
            h_.option(verb_, byte);
            return;
        case State::Sub:
            // Past the bound bytes are dropped but still scanned, so the closing IAC is found.
            if (byte == kIac) state_ = State::SubIac;
            else if (sub_.size() < kMaxSubnegotiation) sub_.push_back(byte);
            return;
        case State::SubIac:
            if (byte == kIac) {
                if (sub_.size() < kMaxSubnegotiation) sub_.push_back(kIac);
                state_ = State::Sub;
            } else {
                // IAC SE ends it; any other command after IAC ends it too, malformed.
                state_ = State::Data;
                // The handler can count on an option byte being there, but must copy what it
                // keeps: the buffer is cleared next.
                if (!sub_.empty()) h_.subnegotiation(sub_);
                sub_.clear();
            }
            return;
    }
}

}  // namespace quintrel::telnet
