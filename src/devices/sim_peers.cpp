#include "devices/sim_peers.h"

#include <algorithm>

#include "pacing/clock.h"
#include "bus/register_text.h"

namespace quintrel {

using namespace uart;

FrameFormat PeerSettings::format() const {
    // A rate the PC clock makes comes from it, as on a PC; any other from a chip whose
    // clock makes it exactly.
    const auto wanted = static_cast<unsigned>(std::max(rate, 1));
    if (clockMakes(kPcClock, wanted)) return FrameFormat::fromRegisters(lcr, divisorOfRate(wanted));
    return FrameFormat::fromRegisters(lcr, 1, 16 * wanted);
}

std::string PeerSettings::text() const {
    return std::to_string(rate) + " " + lineFormatText(lcr);
}

void SimPeer::attached(SimUart& uart) {
    uart_ = &uart;
    uart.listenTo(&tx_);
    uart.txWire().markListened();
}

void SimPeer::advance(Nanos now) {
    if (!uart_) return;
    if (attachedAt_ == 0) attachedAt_ = now;
    lastAdvance_ = now;
    SimWire& in = uart_->txWire();
    while (auto frame = receiver_.next(in, settings_.format())) received(*frame);
    in.forgetBefore(receiver_.searchFrom());
    produce(now);
    // What the device sends follows what it has heard, which is known up to here.
    tx_.settleUntil(std::min(now, in.settledUntil()));
}

std::optional<Nanos> SimPeer::nextChangeAt() const {
    std::optional<Nanos> next = scheduledChangeAt();
    // Frames of the device's own sending become known to the UART as time goes on.
    if (transmitterFreeAt_ > lastAdvance_)
        next = earlierOf(next, std::min(transmitterFreeAt_, lastAdvance_ + settings_.format().frameNanos()));
    return next;
}

Nanos SimPeer::send(std::uint8_t byte, Nanos at) {
    const FrameFormat format = settings_.format();
    const Nanos start = std::max({at, transmitterFreeAt_, tx_.settledUntil()});
    const int bits = 2 + format.dataBits + (format.parity ? 1 : 0);
    tx_.sendFrame(byte, format, start, noiseOneIn_ ? noiseFlips(bits) : 0);
    transmitterFreeAt_ = start + format.frameNanos();
    return transmitterFreeAt_;
}

// A xorshift generator: cheap, and the same flips for the same seed.
std::uint32_t SimPeer::noiseFlips(int bits) {
    std::uint32_t flips = 0;
    for (int i = 0; i < bits; ++i) {
        noiseState_ ^= noiseState_ << 13;
        noiseState_ ^= noiseState_ >> 17;
        noiseState_ ^= noiseState_ << 5;
        if (noiseState_ % noiseOneIn_ == 0) flips |= 1u << i;
    }
    return flips;
}

void SimPeer::setInputs(const ModemInputs& inputs) {
    if (inputs == inputs_ || !uart_) return;
    inputs_ = inputs;
    uart_->setLineInputs(inputs);
}

std::string SimTalker::lineText(int number) {
    char counter[16];
    std::snprintf(counter, sizeof counter, "%04d ", number % 10000);
    return counter + std::string("The quick brown fox jumps over the lazy dog.\r\n");
}

void SimTalker::produce(Nanos now) {
    if (nextLineAt_ < 0) nextLineAt_ = attachedAt() + kInterval;
    // After a long while unread only the last line is still to come.
    if (now - nextLineAt_ > kInterval) {
        const Nanos missed = (now - nextLineAt_) / kInterval;
        nextLineAt_ += missed * kInterval;
        lines_ += static_cast<int>(missed);
    }
    while (nextLineAt_ <= now) {
        ++lines_;
        setInputs({.cts = false, .dsr = true, .ri = false, .dcd = true});
        Nanos t = nextLineAt_;
        for (unsigned char c : lineText(lines_)) t = send(c, t);
        talkingUntil_ = t;
        // At a slow rate a line takes longer than the interval: the next one waits for it.
        while (nextLineAt_ <= talkingUntil_) nextLineAt_ += kInterval;
    }
    if (now >= talkingUntil_) setInputs({});
}

std::optional<Nanos> SimTalker::scheduledChangeAt() const {
    if (nextLineAt_ < 0) return std::nullopt;  // set at the first look
    // The next line, and before it the end of this one, when DSR and CD drop.
    const std::optional<Nanos> endOfLine =
        talkingUntil_ > lastAdvanceAt() ? std::optional<Nanos>(talkingUntil_) : std::nullopt;
    return earlierOf(nextLineAt_, endOfLine);
}

ModemInputs SimLinePattern::inputsAtStep(long step) {
    return {.cts = (step / 2) % 2 == 1,
            .dsr = (step / 4) % 2 == 1,
            .ri = step % 16 < 8 && step % 2 == 1,  // rings on and off, then quiet
            .dcd = (step / 8) % 2 == 1};
}

void SimLinePattern::produce(Nanos now) { setInputs(inputsAtStep(static_cast<long>((now - attachedAt()) / kStep))); }

std::optional<Nanos> SimLinePattern::scheduledChangeAt() const {
    const Nanos since = lastAdvanceAt() - attachedAt();
    return attachedAt() + (since / kStep + 1) * kStep;
}

}  // namespace quintrel
