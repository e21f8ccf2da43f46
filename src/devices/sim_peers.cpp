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
    // Under RTS/CTS a device ready to receive says so on the UART's CTS.
    if (settings_.flow == Flow::rtsCts) setInputs(wantedInputs_);
}

void SimPeer::advance(Nanos now) {
    if (!uart_) return;
    if (attachedAt_ == 0) attachedAt_ = now;
    lastAdvance_ = now;
    SimWire& in = uart_->txWire();
    while (auto frame = receiver_.next(in, settings_.format())) {
        // XON and XOFF from the UART steer the device's sending and are not data.
        if (settings_.flow == Flow::xonXoff && frame->errors == 0 && (frame->byte == kXon || frame->byte == kXoff))
            xoffReceived_ = frame->byte == kXoff;
        else received(*frame);
    }
    in.forgetBefore(receiver_.searchFrom());
    produce(now);
    emitQueued(now);
    // What the device sends follows what it has heard, which is known up to here.
    tx_.settleUntil(std::min(now, in.settledUntil()));
}

std::optional<Nanos> SimPeer::nextChangeAt() const {
    std::optional<Nanos> next = scheduledChangeAt();
    // Frames of the device's own sending become known to the UART as time goes on.
    if (transmitterFreeAt_ > lastAdvance_)
        next = earlierOf(next, std::min(transmitterFreeAt_, lastAdvance_ + settings_.format().frameNanos()));
    // A byte waiting under flow control goes when its time comes, if the line lets it then;
    // a stopped line goes on only when the UART changes it (RTS, XON), which wakes the program.
    if (!queue_.empty() && lineLetsSend())
        next = earlierOf(next, std::max({lastAdvance_, queue_.front().at, transmitterFreeAt_}));
    return next;
}

Nanos SimPeer::send(std::uint8_t byte, Nanos at) {
    if (settings_.flow == Flow::none) {
        writeFrame(byte, std::max({at, transmitterFreeAt_, tx_.settledUntil()}));
        return transmitterFreeAt_;
    }
    if (queue_.size() >= kQueueBound) return queueEndsAt_;  // a UART that never lets it go
    queue_.push_back({byte, at});
    queueEndsAt_ = std::max({at, queueEndsAt_, transmitterFreeAt_}) + settings_.format().frameNanos();
    if (queue_.size() >= kQueueHigh && !queueStopped_) {
        queueStopped_ = true;
        updateReady();
    }
    emitQueued(lastAdvance_);
    return queueEndsAt_;
}

void SimPeer::writeFrame(std::uint8_t byte, Nanos start) {
    const FrameFormat format = settings_.format();
    const int bits = 2 + format.dataBits + (format.parity ? 1 : 0);
    tx_.sendFrame(byte, format, start, noiseOneIn_ ? noiseFlips(bits) : 0);
    transmitterFreeAt_ = start + format.frameNanos();
}

bool SimPeer::lineLetsSend() const {
    if (settings_.flow == Flow::rtsCts) return uartRts_;
    if (settings_.flow == Flow::xonXoff) return !xoffReceived_;
    return true;
}

// The waiting bytes whose time has come go out one frame after another while the line
// lets them; the device decides at the start of each frame, as a UART's transmitter does.
void SimPeer::emitQueued(Nanos now) {
    while (!queue_.empty() && lineLetsSend()) {
        const Nanos start = std::max({queue_.front().at, transmitterFreeAt_, tx_.settledUntil()});
        if (start > now) break;
        writeFrame(queue_.front().byte, start);
        queue_.pop_front();
    }
    if (queueStopped_ && queue_.size() <= kQueueLow) {
        queueStopped_ = false;
        updateReady();
    }
}

void SimPeer::stopTaking(bool stop) {
    stopped_ = stop;
    updateReady();
}

void SimPeer::updateReady() {
    const bool ready = !stopped_ && !queueStopped_;
    if (ready == ready_ || settings_.flow == Flow::none) return;
    ready_ = ready;
    if (settings_.flow == Flow::rtsCts) {
        setInputs(wantedInputs_);
        return;
    }
    // XON and XOFF go before the bytes waiting, as soon as the transmitter is free.
    writeFrame(ready ? kXon : kXoff, std::max({lastAdvance_, transmitterFreeAt_, tx_.settledUntil()}));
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
    wantedInputs_ = inputs;
    ModemInputs onLine = inputs;
    if (settings_.flow == Flow::rtsCts) onLine.cts = ready_;  // the device's RTS
    if (onLine == inputs_ || !uart_) return;
    inputs_ = onLine;
    uart_->setLineInputs(onLine);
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

void SimSlowReader::readUntil(Nanos t) {
    while (buffered_ > 0 && nextReadAt_ <= t) {
        --buffered_;
        nextReadAt_ += perByte_;
    }
    // Taking again once there is room for twice what may come after a stop (or none waits).
    if (buffered_ == 0 || capacity_ - buffered_ >= 2 * kHeadroom) stopTaking(false);
}

void SimSlowReader::received(const SimReceiver::Frame& frame) {
    readUntil(frame.at);
    if (buffered_ >= capacity_) {
        ++lost_;
        return;
    }
    if (buffered_ == 0) nextReadAt_ = frame.at + perByte_;
    ++buffered_;
    taken_.push_back(frame.byte);
    if (buffered_ + kHeadroom >= capacity_) stopTaking(true);
}

void SimSlowReader::produce(Nanos now) { readUntil(now); }

std::optional<Nanos> SimSlowReader::scheduledChangeAt() const {
    return buffered_ > 0 ? std::optional<Nanos>(nextReadAt_) : std::nullopt;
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
