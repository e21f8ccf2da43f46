#pragma once
#include <cstdint>

#include "bus/uart_registers.h"
#include "bus/port_bus.h"

namespace quintrel {

// The register file of an 8250 as the program reaches it: offsets 0 and 1 switched to the
// divisor latch by DLAB, LCR, MCR, IER and scratch reading back as written. What a device
// does with data, line status and modem lines is its own.
//
// A model (a final class) answers readRegister and writeRegister with decodeRead and
// decodeWrite: inlined there, its own parts are called directly, so that a register access
// costs one virtual call, the bus's.
class Uart8250 : public PortDevice {
public:
    std::uint32_t uartClock() const override { return uartClock_; }
    uart::Flow flow() const override { return flow_; }
    // The flow control of the line: kept by the model itself, or by the device behind it.
    void setFlow(uart::Flow flow) {
        flow_ = flow;
        flowChanged();
    }

protected:
    std::uint8_t decodeRead(int offset) {
        beforeAccess();
        switch (offset) {
            case uart::kData: return dlab() ? dll_ : readData();
            case uart::kInterruptEnable: return dlab() ? dlm_ : ier_;
            case uart::kInterruptId: return 0x01;  // no interrupt pending
            case uart::kLineControl: return lcr_;
            case uart::kModemControl: return mcr_;
            case uart::kLineStatus: return readLineStatus();
            case uart::kModemStatus: return readModemStatus();
            default: return scratch_;
        }
    }
    void decodeWrite(int offset, std::uint8_t value) {
        beforeAccess();
        switch (offset) {
            case uart::kData:
                if (dlab()) dll_ = value;
                else transmit(value);
                break;
            case uart::kInterruptEnable:
                if (dlab()) dlm_ = value;
                else ier_ = value & 0x0F;
                break;
            case uart::kLineControl:
                lcr_ = value;
                lineControlWritten();
                break;
            case uart::kModemControl: writeModemControl(value); break;
            case uart::kScratch: scratch_ = value; break;
            default: break;  // the FIFO control register of later chips: the 8250 has none
        }
    }

    // Runs before every register access (a simulation catches up with the clock here).
    virtual void beforeAccess() {}
    virtual std::uint8_t readData() = 0;
    virtual void transmit(std::uint8_t byte) = 0;
    virtual std::uint8_t readLineStatus() = 0;
    virtual std::uint8_t readModemStatus() = 0;
    virtual void lineControlWritten() {}
    virtual void writeModemControl(std::uint8_t value) { mcr_ = value; }
    virtual void flowChanged() {}

    int divisor() const { return dll_ | (dlm_ << 8); }
    bool dlab() const { return (lcr_ & uart::kLcrDlab) != 0; }
    bool loopback() const { return (mcr_ & uart::kMcrLoop) != 0; }
    // DTR and RTS as the connector carries them: in loop-back the chip holds them inactive.
    struct ConnectorOutputs {
        bool dtr = false, rts = false;
        bool operator==(const ConnectorOutputs&) const = default;
    };
    ConnectorOutputs connectorOutputs() const {
        return {!loopback() && (mcr_ & uart::kMcrDtr) != 0, !loopback() && (mcr_ & uart::kMcrRts) != 0};
    }
    // The register file's power-on values, for each model's reset().
    void resetRegisters();

    explicit Uart8250(std::uint32_t uartClock = uart::kPcClock) : uartClock_(uartClock) { resetRegisters(); }

    const std::uint32_t uartClock_;  // the chip's clock: rate = clock / (16 x divisor)
    uart::Flow flow_ = uart::Flow::none;
    std::uint8_t lcr_, mcr_, dll_, dlm_, ier_, scratch_;
};

}  // namespace quintrel
