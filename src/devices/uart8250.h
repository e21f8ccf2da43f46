#pragma once
#include <cstdint>

#include "platform/uart_registers.h"
#include "platform/port_bus.h"

namespace quintrel {

// The register file of an 8250 as the program reaches it: offsets 0 and 1 switched to the
// divisor latch by DLAB, LCR, MCR, IER and scratch reading back as written. What a device
// does with data, line status and modem lines is its own.
class Uart8250 : public PortDevice {
public:
    std::uint8_t readRegister(int offset) override;
    void writeRegister(int offset, std::uint8_t value) override;

protected:
    // Runs before every register access (a simulation catches up with the clock here).
    virtual void beforeAccess() {}
    virtual std::uint8_t readData() = 0;
    virtual void transmit(std::uint8_t byte) = 0;
    virtual std::uint8_t readLineStatus() = 0;
    virtual std::uint8_t readModemStatus() = 0;
    virtual void lineControlWritten() {}
    virtual void writeModemControl(std::uint8_t value) { mcr_ = value; }

    int divisor() const { return dll_ | (dlm_ << 8); }
    bool dlab() const { return (lcr_ & uart::kLcrDlab) != 0; }
    bool loopback() const { return (mcr_ & uart::kMcrLoop) != 0; }

    // A PC's firmware leaves a port at 9600 baud, 8 data bits, no parity, one stop bit.
    std::uint8_t lcr_ = 0x03;
    std::uint8_t mcr_ = 0x00;
    std::uint8_t dll_ = 12;
    std::uint8_t dlm_ = 0;
    std::uint8_t ier_ = 0;
    std::uint8_t scratch_ = 0;
};

}  // namespace quintrel
