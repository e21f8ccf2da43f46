#include "devices/sim_uart.h"

namespace quintrel {

using namespace uart;

namespace {
// A wire that nobody listens to keeps a little history; a listener keeps what it needs.
constexpr Nanos kWireHistory = kSecond;
}  // namespace

void SimUart::reset() {
    const bool dtrBefore = !loopback() && (mcr_ & kMcrDtr);
    const bool rtsBefore = !loopback() && (mcr_ & kMcrRts);
    resetRegisters();
    rbr_ = 0;
    lsrFlags_ = 0;
    thr_.reset();
    tsr_.reset();
    tsrFormat_ = format();
    tsrEnd_ = 0;
    msrDeltas_ = 0;
    // The line goes back to mark and the receiver looks for a new start bit.
    const Nanos now = clock_.now();
    breakHeld_ = false;
    txWire_.setBreak(false, now);
    loopWire_.setBreak(false, now);
    receiver_.restartAt(now);
    // The outputs drop with MCR 0: the far end sees them fall.
    if (line_ && (dtrBefore || rtsBefore)) line_->outputsChanged(*this, false, false);
}

void SimUart::connect(SimLine* line) {
    line_ = line;
    rxWire_ = nullptr;
    receiver_.restartAt(clock_.now());
    if (!line_) return;
    line_->attached(*this);
    if (!loopback()) line_->outputsChanged(*this, mcr_ & kMcrDtr, mcr_ & kMcrRts);
}

void SimUart::listenTo(SimWire* wire) {
    rxWire_ = wire;
    if (wire) wire->markListened();
    receiver_.restartAt(clock_.now());
}

std::string SimUart::describe() const {
    return "simulated 8250, " + (line_ ? line_->describe() : std::string("nothing attached"));
}

void SimUart::advance(Nanos now) {
    if (advancing_) return;  // a null-modem cable advances both ends
    advancing_ = true;
    // The UART's own line first, so that the far end hears it up to now before it answers.
    while (tsr_ && tsrEnd_ <= now) finishFrame();
    txWire_.settleUntil(now);
    loopWire_.settleUntil(now);
    if (line_) line_->advance(now);
    receiveUntilNow();
    if (!txWire_.listened()) txWire_.forgetBefore(now - kWireHistory);
    advancing_ = false;
}

void SimUart::service() {
    const Nanos now = clock_.now();
    if (const auto due = nextChangeAt(); due && *due <= now) advance(now);
}

std::optional<Nanos> SimUart::nextChangeAt() const {
    std::optional<Nanos> next;
    if (tsr_) next = tsrEnd_;
    if (const SimWire* wire = loopback() ? &loopWire_ : rxWire_) next = earlierOf(next, receiver_.pendingFrameEnd(*wire, format()));
    if (line_) next = earlierOf(next, line_->nextChangeAt());
    return next;
}

void SimUart::receiveUntilNow() {
    SimWire* wire = loopback() ? &loopWire_ : rxWire_;
    if (!wire) return;
    while (auto frame = receiver_.next(*wire, format())) deliver(*frame);
    wire->forgetBefore(receiver_.searchFrom());
}

void SimUart::deliver(const SimReceiver::Frame& frame) {
    if (lsrFlags_ & kLsrDataReady) lsrFlags_ |= kLsrOverrun;
    rbr_ = frame.byte;
    lsrFlags_ |= static_cast<std::uint8_t>(kLsrDataReady | frame.errors);
}

std::uint8_t SimUart::readData() {
    lsrFlags_ &= static_cast<std::uint8_t>(~kLsrDataReady);
    return rbr_;
}

std::uint8_t SimUart::readLineStatus() {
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
    const bool dtrBefore = !loopback() && (mcr_ & kMcrDtr);
    const bool rtsBefore = !loopback() && (mcr_ & kMcrRts);
    const bool loopBefore = loopback();
    mcr_ = value;
    if (loopback() != loopBefore) {
        // The receiver now listens to the other path; a held break moves with the output.
        receiver_.restartAt(clock_.now());
        (loopBefore ? loopWire_ : txWire_).setBreak(false, clock_.now());
        outputWire().setBreak(breakHeld_, clock_.now());
    }
    updateInputs(before);
    // In loop-back the chip holds its modem outputs inactive on the connector.
    const bool dtr = !loopback() && (mcr_ & kMcrDtr);
    const bool rts = !loopback() && (mcr_ & kMcrRts);
    if (line_ && (dtr != dtrBefore || rts != rtsBefore)) line_->outputsChanged(*this, dtr, rts);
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
}

void SimUart::finishFrame() {
    const std::uint8_t byte = *tsr_;
    const Nanos end = tsrEnd_;
    tsr_.reset();
    if (thr_) {
        startFrame(*thr_, end);
        thr_.reset();
    }
    if (!loopback() && line_) line_->frameSent(*this, byte, tsrFormat_, end);
}

void SimUart::receiveFrame(std::uint8_t byte, const FrameFormat& sent, Nanos t) {
    const Nanos start = t - sent.frameNanos();
    SimWire lone;
    lone.sendFrame(byte, sent, start);
    lone.settleUntil(SimWire::kNever - 1);  // idle after the frame for as long as sampling needs
    SimReceiver sampler;
    sampler.restartAt(start);
    if (auto frame = sampler.next(lone, format())) deliver(*frame);
}

}  // namespace quintrel
