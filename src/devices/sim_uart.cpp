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
    const ConnectorOutputs before = lineOutputs();
    resetRegisters();
    if (tap_ && (lsrFlags_ & kLsrDataReady)) tap_->heldByteRead();  // cleared, not overrun
    rbr_ = 0;
    lsrFlags_ = 0;
    lastTakenAt_.reset();
    thr_.reset();
    tsr_.reset();
    tsrFormat_ = format();
    tsrEnd_ = 0;
    controlToSend_.reset();
    xoffReceived_ = xoffSent_ = false;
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
    const ConnectorOutputs outputs = lineOutputs();
    if (!loopback()) line_->outputsChanged(*this, outputs.dtr, outputs.rts);
}

// DTR and RTS as the line carries them. With RTS/CTS flow the chip lowers RTS by itself
// while a received byte waits unread, as a 16750's automatic flow control does: RTS is on
// the line while the RTS bit is set and the receiver has room.
Uart8250::ConnectorOutputs SimUart::lineOutputs() const {
    ConnectorOutputs outputs = connectorOutputs();
    if (flow_ == Flow::rtsCts && (lsrFlags_ & kLsrDataReady)) outputs.rts = false;
    return outputs;
}

void SimUart::tellOutputs(const ConnectorOutputs& before) {
    const ConnectorOutputs outputs = lineOutputs();
    if (line_ && outputs != before) line_->outputsChanged(*this, outputs.dtr, outputs.rts);
}

void SimUart::flowChanged() {
    advancedTo_ = kNotAdvanced;
    const ConnectorOutputs outputs = lineOutputs();
    if (line_ && !loopback()) line_->outputsChanged(*this, outputs.dtr, outputs.rts);
    resumeTransmitter();
}

void SimUart::listenTo(SimWire* wire) {
    advancedTo_ = kNotAdvanced;
    rxWire_ = wire;
    if (wire) wire->markListened();
    receiver_.restartAt(clock_.now());
}

std::string SimUart::describe() const {
    return "simulated 8250, " + (line_ ? line_->describe() : std::string("nothing attached")) +
           clockAndFlowNotes(uartClock_, flow_);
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
        // Under flow control a held frame waits for the read itself: no time ends the hold.
        if (frameEnd && heldForReader()) frameEnd = flowHoldsSender() ? std::nullopt : std::optional(std::max(*frameEnd, holdEndsAt()));
        next = earlierOf(next, frameEnd);
    }
    if (line_) next = earlierOf(next, line_->nextChangeAt());
    return next;
}

void SimUart::receiveUntilNow() {
    SimWire* wire = loopback() ? &loopWire_ : rxWire_;
    if (!wire) return;
    bool held = false;
    for (;;) {
        SimReceiver sampler = receiver_;
        const auto frame = sampler.next(*wire, format());
        if (!frame) break;
        if (heldForReader()) {
            held = true;
            break;
        }
        receiver_ = sampler;
        deliver(*frame);
    }
    wire->forgetBefore(receiver_.searchFrom());
    // XON/XOFF flow: XOFF as soon as a frame has to wait for the reader, XON once none does.
    if (flow_ == Flow::xonXoff && held != xoffSent_) {
        xoffSent_ = held;
        sendControl(held ? kXoff : kXon);
    }
}

// The simulated line's time, as the receiver sees it, is held back while the program takes
// its bytes: a frame that would overwrite an unread byte is sampled only once that byte has
// been read, so a pass that comes late slows the line a little instead of losing a byte, as
// a chip polled on time would lose none. A receiver the program has not read for a while
// (or never) overruns as the chip does, and what waited on the line comes in at once.
bool SimUart::heldForReader() const {
    if (!(lsrFlags_ & kLsrDataReady)) return false;
    // A sender under flow control is stopped meanwhile: what it sent waits, however long.
    if (flowHoldsSender()) return true;
    return lastTakenAt_ && clock_.now() < holdEndsAt();
}

// A far end that keeps the flow sends no more than a late pass's worth once stopped; one
// that sends on regardless would fill the line up to the wire's bound, past which frames go
// unseen. Well before that the chip holds it no longer and overruns, as without flow.
bool SimUart::flowHoldsSender() const {
    constexpr std::size_t kMostChangesWaiting = SimWire::kMaxChanges / 2;
    const SimWire* wire = loopback() ? &loopWire_ : rxWire_;
    return flow_ != Flow::none && wire && wire->changeCount() <= kMostChangesWaiting;
}

Nanos SimUart::holdEndsAt() const {
    return *lastTakenAt_ + std::max(kReaderPause, kReaderPauseFrames * format().frameNanos());
}

void SimUart::deliver(const SimReceiver::Frame& frame) {
    // XON and XOFF steer the transmitter and are not received, as a driver's in-band flow.
    if (flow_ == Flow::xonXoff && frame.errors == 0 && (frame.byte == kXon || frame.byte == kXoff)) {
        xoffReceived_ = frame.byte == kXoff;
        resumeTransmitter();
        return;
    }
    const ConnectorOutputs outputsBefore = lineOutputs();
    if (lsrFlags_ & kLsrDataReady) {
        lsrFlags_ |= kLsrOverrun;
        if (tap_) tap_->heldByteLost();
    }
    if (tap_) tap_->received(frame.byte, frame.at, lineFlagsOfLsr(frame.errors), true);
    rbr_ = frame.byte;
    lsrFlags_ |= static_cast<std::uint8_t>(kLsrDataReady | frame.errors);
    tellOutputs(outputsBefore);
}

std::uint8_t SimUart::readData() {
    advancedTo_ = kNotAdvanced;  // a frame held for this byte may come in now
    lastTakenAt_ = clock_.now();
    if (tap_ && (lsrFlags_ & kLsrDataReady)) tap_->heldByteRead();
    const ConnectorOutputs outputsBefore = lineOutputs();
    lsrFlags_ &= static_cast<std::uint8_t>(~kLsrDataReady);
    tellOutputs(outputsBefore);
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
    const ConnectorOutputs outputsBefore = lineOutputs();
    const bool loopBefore = loopback();
    mcr_ = value;
    if (loopback() != loopBefore) {
        // The receiver now listens to the other path; a held break moves with the output.
        receiver_.restartAt(clock_.now());
        (loopBefore ? loopWire_ : txWire_).setBreak(false, clock_.now());
        outputWire().setBreak(breakHeld_, clock_.now());
    }
    updateInputs(before);
    tellOutputs(outputsBefore);
    resumeTransmitter();  // in loop-back CTS follows the RTS bit
}

void SimUart::setLineInputs(const ModemInputs& inputs) {
    const ModemInputs before = effectiveInputs();
    lineInputs_ = inputs;
    updateInputs(before);
    resumeTransmitter();
}

void SimUart::lineControlWritten() {
    const bool held = (lcr_ & kLcrBreak) != 0;
    if (held == breakHeld_) return;
    breakHeld_ = held;
    outputWire().setBreak(held, clock_.now());
}

void SimUart::transmit(std::uint8_t byte) {
    if (!tsr_ && !thr_ && transmitterMayStart()) startFrame(byte, clock_.now());
    else thr_ = byte;  // a byte still waiting in the holding register is lost, as on the chip
}

// Under flow control the holding register moves on only while the far end lets it: CTS
// on (RTS/CTS), no XOFF received (XON/XOFF).
bool SimUart::transmitterMayStart() const {
    switch (flow_) {
        case Flow::rtsCts: return effectiveInputs().cts;
        case Flow::xonXoff: return !xoffReceived_;
        case Flow::none: break;
    }
    return true;
}

// The far end lets the transmitter go on: a byte that waited starts now.
void SimUart::resumeTransmitter() {
    if (tsr_ || !thr_ || !transmitterMayStart()) return;
    startFrame(*thr_, clock_.now());
    thr_.reset();
}

// XON or XOFF goes out before any byte of the program's: next after the frame under way.
void SimUart::sendControl(std::uint8_t byte) {
    if (tsr_) controlToSend_ = byte;
    else startFrame(byte, clock_.now(), true);
}

void SimUart::startFrame(std::uint8_t byte, Nanos start, bool control) {
    tsr_ = byte;
    tsrFormat_ = format();
    tsrEnd_ = start + tsrFormat_.frameNanos();
    outputWire().sendFrame(byte, tsrFormat_, start);
    if (tap_ && !control) tap_->sent(byte, start);
}

void SimUart::finishFrame() {
    const Nanos end = tsrEnd_;
    tsr_.reset();
    if (controlToSend_) {
        startFrame(*controlToSend_, end, true);
        controlToSend_.reset();
    } else if (thr_ && transmitterMayStart()) {
        startFrame(*thr_, end);
        thr_.reset();
    }
}

}  // namespace quintrel
