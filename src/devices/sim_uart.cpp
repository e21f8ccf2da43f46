#include "devices/sim_uart.h"

#include <algorithm>

#include "bus/register_text.h"

namespace quintrel {

using namespace uart;

namespace {
// A wire that nobody listens to keeps a little history; a listener keeps what it needs.
constexpr Nanos kWireHistory = kSecond;
// How long a program may leave the receiver unread and still count as reading it: the
// longer of a quarter second and 64 frame times.
constexpr Nanos kReaderPause = kSecond / 4;
constexpr Nanos kReaderPauseFrames = 64;
}  // namespace

void SimUart::reset() {
    advancedTo_ = kNotAdvanced;
    const ConnectorOutputs before = connectorOutputs();
    resetRegisters();
    if (tap_ && (lsrFlags_ & kLsrDataReady)) tap_->heldByteRead();  // cleared, not overrun
    rbr_ = 0;
    lsrFlags_ = 0;
    lastTakenAt_.reset();
    thr_.reset();
    tsr_.reset();
    tsrFormat_ = format();
    tsrEnd_ = 0;
    msrDeltas_ = 0;
    // The line goes back to mark and the receiver looks for a new start bit.
    const Nanos now = clock_.now();
    breakHeld_ = false;
    for (SimWire* wire : {&txWire_, &loopWire_}) {
        wire->stopSendingAt(now);  // a frame under way is cut off
        wire->setBreak(false, now);
    }
    receiver_.restartAt(now);
    // The outputs drop with MCR 0: the far end sees them fall.
    if (line_ && before != ConnectorOutputs{}) line_->outputsChanged(*this, false, false);
}

void SimUart::connect(SimLine* line) {
    advancedTo_ = kNotAdvanced;
    line_ = line;
    rxWire_ = nullptr;
    receiver_.restartAt(clock_.now());
    if (!line_) return;
    line_->attached(*this);
    const ConnectorOutputs outputs = connectorOutputs();
    if (!loopback()) line_->outputsChanged(*this, outputs.dtr, outputs.rts);
}

void SimUart::listenTo(SimWire* wire) {
    advancedTo_ = kNotAdvanced;
    rxWire_ = wire;
    if (wire) wire->markListened();
    receiver_.restartAt(clock_.now());
}

std::string SimUart::describe() const {
    const std::string chip = uartClock_ == kPcClock ? "simulated 8250, " : "simulated 8250 at " + clockText(uartClock_) + ", ";
    return chip + (line_ ? line_->describe() : std::string("nothing attached"));
}

void SimUart::advance(Nanos now) {
    if (advancing_ || now == advancedTo_) return;  // a null-modem cable advances both ends
    advancing_ = true;
    // The UART's own line first, so that the far end hears it up to now before it answers.
    while (tsr_ && tsrEnd_ <= now) finishFrame();
    txWire_.settleUntil(now);
    loopWire_.settleUntil(now);
    if (line_) line_->advance(now);
    receiveUntilNow();
    if (!txWire_.listened()) txWire_.forgetBefore(now - kWireHistory);
    advancing_ = false;
    advancedTo_ = now;
}

std::optional<Nanos> SimUart::nextChangeAt() const {
    std::optional<Nanos> next;
    if (tsr_) next = tsrEnd_;
    if (const SimWire* wire = loopback() ? &loopWire_ : rxWire_) {
        // A frame held for the reader is sampled at its next read, or when the hold ends.
        std::optional<Nanos> frameEnd = receiver_.pendingFrameEnd(*wire, format());
        if (frameEnd && heldForReader()) frameEnd = std::max(*frameEnd, holdEndsAt());
        next = earlierOf(next, frameEnd);
    }
    if (line_) next = earlierOf(next, line_->nextChangeAt());
    return next;
}

void SimUart::receiveUntilNow() {
    SimWire* wire = loopback() ? &loopWire_ : rxWire_;
    if (!wire) return;
    for (;;) {
        SimReceiver sampler = receiver_;
        const auto frame = sampler.next(*wire, format());
        if (!frame || heldForReader()) break;
        receiver_ = sampler;
        deliver(*frame);
    }
    wire->forgetBefore(receiver_.searchFrom());
}

// The simulated line's time, as the receiver sees it, is held back while the program takes
// its bytes: a frame that would overwrite an unread byte is sampled only once that byte has
// been read, so a pass that comes late slows the line a little instead of losing a byte, as
// a chip polled on time would lose none. A receiver the program has not read for a while
// (or never) overruns as the chip does, and what waited on the line comes in at once.
bool SimUart::heldForReader() const {
    return (lsrFlags_ & kLsrDataReady) && lastTakenAt_ && clock_.now() < holdEndsAt();
}

Nanos SimUart::holdEndsAt() const {
    return *lastTakenAt_ + std::max(kReaderPause, kReaderPauseFrames * format().frameNanos());
}

void SimUart::deliver(const SimReceiver::Frame& frame) {
    if (lsrFlags_ & kLsrDataReady) {
        lsrFlags_ |= kLsrOverrun;
        if (tap_) tap_->heldByteLost();
    }
    if (tap_) tap_->received(frame.byte, frame.at, lineFlagsOfLsr(frame.errors), true);
    rbr_ = frame.byte;
    lsrFlags_ |= static_cast<std::uint8_t>(kLsrDataReady | frame.errors);
}

std::uint8_t SimUart::readData() {
    advancedTo_ = kNotAdvanced;  // a frame held for this byte may come in now
    lastTakenAt_ = clock_.now();
    if (tap_ && (lsrFlags_ & kLsrDataReady)) tap_->heldByteRead();
    lsrFlags_ &= static_cast<std::uint8_t>(~kLsrDataReady);
    return rbr_;
}

std::uint8_t SimUart::readLineStatus() {
    // A reader that looks and finds nothing waiting is reading still: a burst after a quiet
    // spell (a whole line at a fast rate within one pass) is held for it as well.
    if (lastTakenAt_ && !(lsrFlags_ & kLsrDataReady)) lastTakenAt_ = clock_.now();
    std::uint8_t value = lsrFlags_;
    if (!thr_) value |= kLsrThrEmpty;
    if (!thr_ && !tsr_) value |= kLsrTransmitterEmpty;
    // Reading the LSR clears the error bits; data ready stays until the byte is read.
    lsrFlags_ &= kLsrDataReady;
    return value;
}

std::uint8_t SimUart::readModemStatus() {
    const std::uint8_t value = effectiveInputs().msrLevels() | msrDeltas_;
    msrDeltas_ = 0;
    return value;
}

ModemInputs SimUart::effectiveInputs() const {
    return loopback() ? loopbackInputs(mcr_) : lineInputs_;
}

void SimUart::updateInputs(const ModemInputs& before) { msrDeltas_ |= msrDeltas(before, effectiveInputs()); }

void SimUart::writeModemControl(std::uint8_t value) {
    const ModemInputs before = effectiveInputs();
    const ConnectorOutputs outputsBefore = connectorOutputs();
    const bool loopBefore = loopback();
    mcr_ = value;
    if (loopback() != loopBefore) {
        // The receiver now listens to the other path; a held break moves with the output.
        receiver_.restartAt(clock_.now());
        (loopBefore ? loopWire_ : txWire_).setBreak(false, clock_.now());
        outputWire().setBreak(breakHeld_, clock_.now());
    }
    updateInputs(before);
    const ConnectorOutputs outputs = connectorOutputs();
    if (line_ && outputs != outputsBefore) line_->outputsChanged(*this, outputs.dtr, outputs.rts);
}

void SimUart::setLineInputs(const ModemInputs& inputs) {
    const ModemInputs before = effectiveInputs();
    lineInputs_ = inputs;
    updateInputs(before);
}

void SimUart::lineControlWritten() {
    const bool held = (lcr_ & kLcrBreak) != 0;
    if (held == breakHeld_) return;
    breakHeld_ = held;
    outputWire().setBreak(held, clock_.now());
}

void SimUart::transmit(std::uint8_t byte) {
    if (!tsr_) startFrame(byte, clock_.now());
    else thr_ = byte;  // a byte still waiting in the holding register is lost, as on the chip
}

void SimUart::startFrame(std::uint8_t byte, Nanos start) {
    tsr_ = byte;
    tsrFormat_ = format();
    tsrEnd_ = start + tsrFormat_.frameNanos();
    outputWire().sendFrame(byte, tsrFormat_, start);
    if (tap_) tap_->sent(byte, start);
}

void SimUart::finishFrame() {
    const Nanos end = tsrEnd_;
    tsr_.reset();
    if (thr_) {
        startFrame(*thr_, end);
        thr_.reset();
    }
}

}  // namespace quintrel
