#include "devices/serial_uart.h"

#include <algorithm>
#include <cmath>

#include "bus/register_text.h"

namespace quintrel {

using namespace uart;

namespace {

constexpr std::uint8_t kFormatBits = 0x3F;  // word length, stop bits, parity, stick parity


std::uint8_t lcrFromLine(const SerialLine& line) {
    std::uint8_t lcr = wordLengthBits(line.dataBits);
    if (line.twoStopBits) lcr |= kLcrStopBits;
    if (line.parity) {
        lcr |= kLcrParityEnable;
        if (!line.oddParity) lcr |= kLcrEvenParity;
        if (line.stickParity) lcr |= kLcrStickParity;
    }
    return lcr;
}

// The divisor that gives exactly `rate` at `clock`; 0 for a rate no divisor of the chip
// gives (above clock / 16, between two divisors, or so low that its divisor needs more
// than 16 bits).
int divisorGiving(unsigned rate, std::uint32_t clock) {
    return clockMakes(clock, rate) ? divisorOfRate(rate, clock) : 0;
}

}  // namespace

SerialUart::SerialUart(std::unique_ptr<SerialBackend> backend, const Clock& clock, std::uint32_t uartClock)
    : Uart8250(uartClock), backend_(std::move(backend)), clock_(clock) {
    reset();
}

std::string SerialUart::describe() const {
    std::string text = lost_ ? backend_->describeAway() : backend_->describe();
    return text + clockAndFlowNotes(uartClock_, flow_) + (flowRefused_ ? " refused" : "");
}

// The device keeps the flow itself (the kernel, the server): the chip's transmitter waits
// for the device to take each byte, so a paused line holds the program's bytes back.
void SerialUart::flowChanged() {
    flowRefused_ = !lost_ && backend_->setFlow(flow_) == Io::unsupported;
}

void SerialUart::reset() {
    resetRegisters();
    appliedFormat_ = lcr_ & kFormatBits;
    appliedDivisor_ = divisor();
    appliedBreak_ = false;
    appliedDtr_ = appliedRts_ = false;
    lineRate_ = kFirmwareRate;
    hasModemLines_ = true;
    received_.clear();
    faultsShown_ = false;
    if (tap_ && loopReady_) tap_->heldByteRead();  // cleared, not overrun
    loopShift_.reset();
    loopRbr_ = rbr_ = 0;
    loopReady_ = overrun_ = false;
    holding_.reset();
    heldSince_ = 0;
    shiftEnd_ = kNeverShifted;
    driverDrained_ = false;
    lastInputs_ = {};
    lastCounts_ = {};
    countsKnown_ = false;
    deltas_ = 0;
    adoptFoundSettings();
}

void SerialUart::adoptFoundSettings() {
    SerialLine line;
    if (backend_->getLine(line) == Io::ok) {
        lcr_ = appliedFormat_ = lcrFromLine(line);
        lineRate_ = line.baud;
        appliedDivisor_ = divisorGiving(line.baud, uartClock_);
        dll_ = static_cast<std::uint8_t>(appliedDivisor_ & 0xFF);
        dlm_ = static_cast<std::uint8_t>((appliedDivisor_ >> 8) & 0xFF);
    }
    ModemLevels levels;
    const Io modem = backend_->getModem(levels);
    hasModemLines_ = modem == Io::ok;
    if (hasModemLines_) {
        // Opening a tty raises DTR and RTS: show them as they really are.
        mcr_ = static_cast<std::uint8_t>((levels.dtr ? kMcrDtr : 0) | (levels.rts ? kMcrRts : 0));
        appliedDtr_ = levels.dtr;
        appliedRts_ = levels.rts;
        lastInputs_ = {levels.cts, levels.dsr, levels.ri, levels.dcd};
    }
    ChangeCounts counts;
    countsKnown_ = backend_->changeCounts(counts) == Io::ok;
    if (countsKnown_) lastCounts_ = counts;
}

bool SerialUart::check(Io result) {
    if (result != Io::failed) return true;
    loseDevice();
    return false;
}

bool SerialUart::applied(Io result) {
    // Interrupted or refused for now: not applied, and made again at the next service().
    if (result == Io::busy) return false;
    return check(result);
}

// The chip stays as it is with a dead line: bytes already received can still be read, a
// byte being sent leaves for nowhere.
void SerialUart::loseDevice() {
    if (lost_) return;
    lost_ = true;
    presenceChanged_ = true;
    atBound_ = false;
    driverDrained_ = false;  // the device that comes back is asked anew
    backend_->close();
    nextRetry_ = clock_.now() + kRetryInterval;
}

void SerialUart::service() {
    presenceChanged_ = false;
    backend_->newPass();
    takeArrivedLoopBytes();  // a looped frame reaches the receiver, read or not
    if (!lost_ && backend_->hungUp()) loseDevice();
    // The chip's transmitter moves a held byte on by itself, read or not, line or none.
    if (!lost_) {
        // Settings a device did not take yet (an interrupted call) are given again.
        if (!dlab()) pushLineSettings(false);
        pushModemOutputs(false);
        serviceTransmitter();
        takeFromDevice();
        return;
    }
    serviceTransmitter();
    if (!backend_->canComeBack()) return;
    // A reopen under way is taken further at every look; a new one only once a retry is due.
    if (!backend_->reopening()) {
        if (clock_.now() < nextRetry_) return;
        nextRetry_ = clock_.now() + kRetryInterval;
    }
    if (!backend_->reopen()) return;
    lost_ = false;
    presenceChanged_ = true;
    countsKnown_ = false;
    ChangeCounts counts;
    if (backend_->changeCounts(counts) == Io::ok) {
        lastCounts_ = counts;
        countsKnown_ = true;
    }
    // The device comes back as it was found: give it the registers as they stand.
    pushLineSettings(true);
    pushModemOutputs(true);
}

std::optional<Nanos> SerialUart::nextChangeAt() const {
    // The pass after a loss or a return found by the upkeep shows it on the info line.
    if (presenceChanged_) return kPolledDevice;
    // Input left for the next pass: no new edge of the descriptor will say it is there.
    if (!lost_ && backend_->inputLeftForNextPass()) return kPolledDevice;
    std::optional<Nanos> next;
    if (lost_ && backend_->canComeBack()) next = nextRetry_;
    // A held byte moves on when the shift register is free, or (once that time is past)
    // when the driver has room: looked at on every short tick until then.
    if (holding_ || shiftEnd_ > clock_.now()) next = shiftEnd_;
    if (loopShift_) next = earlierOf(next, loopShift_->second);
    return next;
}

std::optional<Nanos> SerialUart::transmitterFreeAt() const {
    if (!holding_) return kTransmitterFree;
    if (shiftEnd_ > clock_.now()) return shiftEnd_;
    return std::nullopt;
}

SerialLine SerialUart::lineFromRegisters() const {
    SerialLine line;
    line.baud = divisor() != 0 ? rateOfDivisor(divisor(), uartClock_) : lineRate_;  // a zero divisor stays in the latch only
    line.dataBits = wordLengthOf(lcr_);
    line.twoStopBits = (lcr_ & kLcrStopBits) != 0;
    line.parity = (lcr_ & kLcrParityEnable) != 0;
    line.oddParity = line.parity && !(lcr_ & kLcrEvenParity);
    line.stickParity = line.parity && (lcr_ & kLcrStickParity);
    return line;
}

void SerialUart::pushLineSettings(bool force) {
    if (lost_) return;
    const std::uint8_t format = lcr_ & kFormatBits;
    const bool rateChanged = divisor() != 0 && divisor() != appliedDivisor_;
    if (force || rateChanged || format != appliedFormat_) {
        const SerialLine line = lineFromRegisters();
        if (!applied(backend_->setLine(line))) return;
        appliedFormat_ = format;
        if (divisor() != 0) appliedDivisor_ = divisor();
    }
    const bool breakOn = (lcr_ & kLcrBreak) != 0;
    if (force || breakOn != appliedBreak_) {
        if (!applied(backend_->setBreak(breakOn))) return;
        appliedBreak_ = breakOn;
    }
}

void SerialUart::pushModemOutputs(bool force) {
    if (lost_) return;
    const auto [dtr, rts] = connectorOutputs();
    if (!force && dtr == appliedDtr_ && rts == appliedRts_) return;
    if (!applied(backend_->setModem(dtr, rts))) return;
    appliedDtr_ = dtr;
    appliedRts_ = rts;
}


void SerialUart::lineControlWritten() {
    // The settings take effect as a whole when the latch is closed again, on the line or,
    // while the device is away, for its return.
    if (dlab()) return;
    if (divisor() != 0) lineRate_ = rateOfDivisor(divisor(), uartClock_);
    pushLineSettings(false);
}

void SerialUart::writeModemControl(std::uint8_t value) {
    observeInputs();
    mcr_ = value;
    observeInputs();
    pushModemOutputs(false);
}

// ---- receiver ----

void SerialUart::takeArrivedLoopBytes() {
    if (!loopShift_ || loopShift_->second > clock_.now()) return;
    if (loopReady_) {
        overrun_ = true;
        if (tap_) tap_->heldByteLost();
    }
    if (tap_) tap_->received(loopShift_->first, loopShift_->second, 0, true);
    loopRbr_ = loopShift_->first;
    loopReady_ = true;
    loopShift_.reset();
}

bool SerialUart::dataReady() {
    if (loopback()) {
        takeArrivedLoopBytes();
        return loopReady_;
    }
    // While LOOP is set the chip's receiver is cut off from the line: what came from it
    // keeps waiting here.
    if (received_.empty()) takeFromDevice();
    return !received_.empty();
}

void SerialUart::takeFromDevice() {
    // Bytes are taken as they come, read or not, so that a tap sees them when they arrive;
    // past the bound they wait in the kernel as they would for a program that reads slowly.
    // A slice at a time, when it fits: a bound reached is not read again for a few bytes.
    // A watched line whose device drops what is left unread is read on past the bound: left
    // in the kernel, what follows would be lost there unseen once its buffer is full. What
    // no longer fits is lost to the program as in the chip's receiver (the LSR's overrun
    // bit), and the tap sees it so marked.
    if (atBound_ && received_.room() >= kReadSlice) resumeAfterBound();
    const bool readOn = tap_ && backend_->dropsUnreadInput();
    while (!lost_ && backend_->dataMayWait() && (received_.room() >= kReadSlice || readOn)) {
        std::uint8_t buffer[kReadSlice], faults[kReadSlice];
        std::size_t got = 0;
        if (!check(backend_->readWithFaults(buffer, faults, kReadSlice, got)) || got == 0) return;
        const std::size_t kept = std::min(got, received_.room());
        received_.append(buffer, faults, kept);
        if (kept < got) overrun_ = true;
        if (got >= kLargeTake) lastLargeTake_ = clock_.now();
        if (tap_) {
            const Nanos now = clock_.now();
            for (std::size_t i = 0; i < got; ++i)
                tap_->received(buffer[i], now, static_cast<std::uint8_t>(faults[i] | (i < kept ? 0 : line_flags::kOverrunLost)), false);
        }
    }
    if (!atBound_ && !lost_ && !readOn && received_.room() < kReadSlice && backend_->dataMayWait()) {
        atBound_ = true;
        droppedAtBound_ = backend_->droppedInputCount();
    }
}

// Reading resumes after the bound: what the kernel dropped meanwhile (its buffer full, or
// the UART overrun) shows as the chip's overrun, where the kernel counts it.
void SerialUart::resumeAfterBound() {
    atBound_ = false;
    const auto dropped = backend_->droppedInputCount();
    if (droppedAtBound_ && dropped && *dropped != *droppedAtBound_) overrun_ = true;
}

std::uint8_t SerialUart::readData() {
    if (!dataReady()) return rbr_;
    if (loopback()) {
        if (tap_) tap_->heldByteRead();
        loopReady_ = false;
        rbr_ = loopRbr_;
    } else {
        rbr_ = received_.front();
        received_.pop();
        faultsShown_ = false;
    }
    return rbr_;
}

// ---- transmitter ----

void SerialUart::transmit(std::uint8_t byte) {
    serviceTransmitter();
    if (!holding_) heldSince_ = clock_.now();
    holding_ = byte;  // a byte still held is replaced, as on the chip
    serviceTransmitter();
}

void SerialUart::serviceTransmitter() {
    if (!holding_) return;
    const Nanos now = clock_.now();
    if (now < shiftEnd_) return;
    bool pending = false;
    if (!loopback() && !lost_) {
        // A real line slower than the virtual one: wait for the driver to catch up.
        if (!askOutputPending(pending) || pending) return;
    }
    // The frame starts when the byte came, or when the shift register was free if later or
    // if the byte came late by no more than the driver's buffer bridges.
    const Nanos start = heldSince_ - shiftEnd_ <= kLateByteAllowance ? shiftEnd_ : heldSince_;
    const Nanos frame = frameTime();
    if (loopback()) {
        takeArrivedLoopBytes();  // the frame before has arrived by now: the shift register is free
        loopShift_.emplace(*holding_, start + frame);
    } else if (!lost_) {  // away, the frame goes out on a dead line
        const Io r = backend_->writeByte(*holding_);
        if (r == Io::busy) return;  // the driver's buffer is full: the byte waits here
        if (!check(r)) return;
        driverDrained_ = false;
    }
    if (tap_ && (loopback() || !lost_)) tap_->sent(*holding_, loopback() ? start : now);  // a dead line carries nothing
    holding_.reset();
    shiftEnd_ = start + frame;
}

// Once the driver has sent all it was given, it holds nothing until the next byte: it is
// asked again only then (a real device answers by a system call).
bool SerialUart::askOutputPending(bool& pending) {
    pending = false;
    if (driverDrained_) return true;
    if (!check(backend_->outputPending(pending))) return false;
    driverDrained_ = !pending;
    return true;
}

// The time of one frame at the rate in use: the latch's, or with a zero latch the rate last
// given to the device, which for a rate kept as found may be one no divisor gives.
Nanos SerialUart::frameTime() const {
    const int divisorInUse = divisor() != 0 ? divisor() : appliedDivisor_;
    const FrameFormat format = FrameFormat::fromRegisters(lcr_, divisorInUse, uartClock_);
    if (divisorInUse != 0) return format.frameNanos();
    return format.frameHalfBits() * kSecond / (2 * static_cast<Nanos>(std::max(lineRate_, 1u)));
}

std::uint8_t SerialUart::readLineStatus() {
    if (holding_) serviceTransmitter();
    std::uint8_t value = 0;
    if (!holding_) {
        value |= kLsrThrEmpty;
        bool pending = false;
        if (!driverDrained_ && !loopback() && !lost_) askOutputPending(pending);
        if (!pending && clock_.now() >= shiftEnd_) value |= kLsrTransmitterEmpty;
    }
    // Data ready is decided last: looking at the output may have taken more in.
    if (dataReady()) value |= kLsrDataReady;
    if (overrun_) value |= kLsrOverrun;
    overrun_ = false;  // reading the LSR clears the error bits
    if ((value & kLsrDataReady) && !loopback() && !faultsShown_) {
        value |= lsrOfLineFlags(received_.frontFaults());
        faultsShown_ = true;
    }
    return value;
}

// ---- modem status ----

ModemInputs SerialUart::effectiveInputs() {
    if (loopback()) return loopbackInputs(mcr_);
    if (!hasModemLines_ || lost_) return {};  // a device without modem lines reads them LOW
    ModemLevels levels;
    const Io r = backend_->getModem(levels);
    if (r == Io::unsupported || !check(r)) return {};
    return {levels.cts, levels.dsr, levels.ri, levels.dcd};
}

void SerialUart::observeInputs() {
    const ModemInputs now = effectiveInputs();
    deltas_ |= msrDeltas(lastInputs_, now);
    // Counters catch changes too short to see between two reads of the levels.
    ChangeCounts counts;
    if (countsKnown_ && !lost_ && backend_->changeCounts(counts) == Io::ok) {
        if (!loopback()) {
            if (counts.cts != lastCounts_.cts) deltas_ |= kMsrDeltaCts;
            if (counts.dsr != lastCounts_.dsr) deltas_ |= kMsrDeltaDsr;
            if (counts.dcd != lastCounts_.dcd) deltas_ |= kMsrDeltaDcd;
            const std::uint32_t rings = counts.rng - lastCounts_.rng;
            // The 8250 driver counts only trailing edges; others count both, and a single
            // edge ending with RI on was a leading one.
            if (rings != 0 && (!backend_->riCountsBothEdges() || rings >= 2 || !now.ri)) deltas_ |= kMsrTrailingRi;
        }
        lastCounts_ = counts;
    }
    lastInputs_ = now;
}

std::uint8_t SerialUart::readModemStatus() {
    observeInputs();
    const std::uint8_t value = lastInputs_.msrLevels() | deltas_;
    deltas_ = 0;
    return value;
}

}  // namespace quintrel
