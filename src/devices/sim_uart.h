#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "bus/uart_registers.h"
#include "pacing/clock.h"
#include "devices/sim_wire.h"
#include "devices/uart8250.h"

namespace quintrel {

class SimUart;

// What is plugged into a simulated UART's connector. What the UART sends is on its
// transmit wire, for the line to hear as it advances.
class SimLine {
public:
    virtual ~SimLine() = default;
    // The UART is connected: the line chooses which wire its receiver listens to.
    virtual void attached(SimUart& /*uart*/) {}
    // DTR or RTS on the connector has changed.
    virtual void outputsChanged(SimUart& from, bool dtr, bool rts) = 0;
    // Lets the far end catch up to time `now` before the UART is read.
    virtual void advance(Nanos /*now*/) {}
    // When the far end next changes the line on its own (sends a frame, moves a modem
    // line); none when it only answers what the UART does.
    virtual std::optional<Nanos> nextChangeAt() const { return std::nullopt; }
    virtual std::string describe() const = 0;
};

// A simulated 8250 with the chip's register behaviour and real frame timing at its set
// rate, measured on an injected clock. Starts as a PC's firmware leaves a port: 9600 baud,
// 8 data bits, no parity, one stop bit, MCR 0. While the program keeps reading the receiver,
// a frame that would overrun it waits on the line until the byte before it is read: the
// host's late passes slow the line rather than lose bytes a polled chip would not lose.
class SimUart final : public Uart8250 {
public:
    // `uartClock` is the chip's clock (the PC's 1.8432 MHz unless given): the divisor latch
    // gives rate = clock / (16 x divisor).
    explicit SimUart(const Clock& clock, std::uint32_t uartClock = uart::kPcClock) : Uart8250(uartClock), clock_(clock) {
        reset();
    }

    std::uint8_t readRegister(int offset) override { return decodeRead(offset); }
    // A write may change what the line does from now on: the next access looks again.
    void writeRegister(int offset, std::uint8_t value) override {
        decodeWrite(offset, value);
        advancedTo_ = kNotAdvanced;
    }

    // Registers as above, receiver and transmitter empty, no change bits latched. What
    // the line drives on the modem-status inputs is the line's, and stays.
    void reset() override;
    void connect(SimLine* line);
    std::string describe() const override;

    // The connector's transmit wire, and the wire the receiver listens to on the connector.
    SimWire& txWire() { return txWire_; }
    void listenTo(SimWire* wire);
    // Called by the line: the levels on the connector's modem-status inputs.
    void setLineInputs(const uart::ModemInputs& inputs);
    // Catches up with the transmitter up to `now`.
    void advance(Nanos now);
    // Catches up with the clock, so that a UART the program does not read keeps no change
    // that is already past. One with nothing attached, not in loop-back and not sending has
    // nothing that could be due: it catches up at its next register access.
    void service() override {
        if (line_ || tsr_ || loopback()) advance(clock_.now());
    }
    // The transmitter's frame end, a frame the receiver has begun to sample, or what the
    // line has scheduled: whichever comes first.
    std::optional<Nanos> nextChangeAt() const override;
    // A byte in the holding register moves on when the frame before it ends.
    std::optional<Nanos> transmitterFreeAt() const override { return thr_ ? tsrEnd_ : kTransmitterFree; }

    uart::FrameFormat format() const { return uart::FrameFormat::fromRegisters(lcr_, divisor(), uartClock_); }

private:
    void beforeAccess() override { advance(clock_.now()); }
    std::uint8_t readData() override;
    void transmit(std::uint8_t byte) override;
    std::uint8_t readLineStatus() override;
    std::uint8_t readModemStatus() override;
    void writeModemControl(std::uint8_t value) override;
    void lineControlWritten() override;
    void flowChanged() override;
    ConnectorOutputs lineOutputs() const;
    void tellOutputs(const ConnectorOutputs& before);
    bool transmitterMayStart() const;
    void resumeTransmitter();
    void sendControl(std::uint8_t byte);
    SimWire& outputWire() { return loopback() ? loopWire_ : txWire_; }
    void receiveUntilNow();
    bool heldForReader() const;
    bool flowHoldsSender() const;
    Nanos holdEndsAt() const;  // once a reader has paused too long; with lastTakenAt_ set
    void deliver(const SimReceiver::Frame& frame);
    uart::ModemInputs effectiveInputs() const;
    void updateInputs(const uart::ModemInputs& before);
    void startFrame(std::uint8_t byte, Nanos start, bool control = false);
    void finishFrame();

    const Clock& clock_;
    SimLine* line_ = nullptr;
    bool advancing_ = false;
    // The time the chip and its line were last caught up with: the accesses of one pass
    // (one time) find nothing new after the first, until a write or a read of the receiver.
    static constexpr Nanos kNotAdvanced = -1;
    Nanos advancedTo_ = kNotAdvanced;

    // The connector's transmit line, the chip's internal loop-back path, and the sampling
    // receiver on whichever of its inputs is in use.
    SimWire txWire_;
    SimWire loopWire_;
    SimWire* rxWire_ = nullptr;
    SimReceiver receiver_;
    bool breakHeld_ = false;

    // Receiver: a one-byte buffer that is overwritten (overrun) if not read in time.
    std::uint8_t rbr_;
    std::uint8_t lsrFlags_;  // data ready and the error bits
    // When the program last read the RBR: while it keeps reading, a frame that would
    // overwrite an unread byte waits on the line until the byte is read.
    std::optional<Nanos> lastTakenAt_;

    // Transmitter: the holding register and the shift register with its frame end time.
    std::optional<std::uint8_t> thr_;
    std::optional<std::uint8_t> tsr_;
    uart::FrameFormat tsrFormat_;
    Nanos tsrEnd_;
    // Flow control: XON or XOFF to go out next, and the XOFF each side has sent.
    std::optional<std::uint8_t> controlToSend_;
    bool xoffReceived_ = false;
    bool xoffSent_ = false;

    uart::ModemInputs lineInputs_;
    std::uint8_t msrDeltas_;
};

}  // namespace quintrel
