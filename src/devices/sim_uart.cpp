#include "devices/sim_uart.h"

namespace quintrel {

using namespace uart;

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
    // The outputs drop with MCR 0: the far end sees them fall.
    if (line_ && (dtrBefore || rtsBefore)) line_->outputsChanged(*this, false, false);
}

void SimUart::connect(SimLine* line) {
    line_ = line;
    if (line_ && !loopback()) line_->outputsChanged(*this, mcr_ & kMcrDtr, mcr_ & kMcrRts);
}

std::string SimUart::describe() const {
    return "simulated 8250, " + (line_ ? line_->describe() : std::string("nothing attached"));
}

void SimUart::advance(Nanos now) {
    if (advancing_) return;  // a null-modem cable advances both ends
    advancing_ = true;
    if (line_) line_->advance(now);
    while (tsr_ && tsrEnd_ <= now) finishFrame();
    advancing_ = false;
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
    mcr_ = value;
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

void SimUart::transmit(std::uint8_t byte) {
    if (!tsr_) startFrame(byte, clock_.now());
    else thr_ = byte;  // a byte still waiting in the holding register is lost, as on the chip
}

void SimUart::startFrame(std::uint8_t byte, Nanos start) {
    tsr_ = byte;
    tsrFormat_ = format();
    tsrEnd_ = start + tsrFormat_.frameNanos();
}

void SimUart::finishFrame() {
    const std::uint8_t byte = *tsr_;
    const Nanos end = tsrEnd_;
    tsr_.reset();
    if (thr_) {
        startFrame(*thr_, end);
        thr_.reset();
    }
    if (loopback()) receiveFrame(byte, tsrFormat_, end);
    else if (line_) line_->frameSent(*this, byte, tsrFormat_, end);
}

void SimUart::receiveFrame(std::uint8_t byte, const FrameFormat& sent, Nanos /*t*/) {
    const FrameFormat mine = format();
    std::uint8_t value = byte;
    if (sent.divisor != mine.divisor || sent.dataBits != mine.dataBits || sent.parityBits != mine.parityBits) {
        // Sampled at the wrong rate or framing: garbage with a framing error.
        value = static_cast<std::uint8_t>(byte ^ 0x5A);
        lsrFlags_ |= kLsrFramingError;
    }
    value &= static_cast<std::uint8_t>((1u << mine.dataBits) - 1);
    if (lsrFlags_ & kLsrDataReady) lsrFlags_ |= kLsrOverrun;
    rbr_ = value;
    lsrFlags_ |= kLsrDataReady;
}

}  // namespace quintrel
