#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/options.h"
#include "devices/device_error.h"
#include "pacing/clock.h"
#include "bus/port_bus.h"

namespace quintrel {

class SimLine;

// The devices bound to COM1 and COM2, built from the command line and owned here.
class BoundDevices {
public:
    // Throws DeviceError.
    BoundDevices(const Options& options, const Clock& clock);
    ~BoundDevices();
    BoundDevices(const BoundDevices&) = delete;
    BoundDevices& operator=(const BoundDevices&) = delete;

    PortDevice& com1() { return *com1_; }
    PortDevice& com2() { return *com2_; }
    void attachTo(PortBus& bus);

private:
    std::unique_ptr<PortDevice> make(const DeviceArgument& spec, int comNumber, const Clock& clock, std::uint32_t uartClock,
                                     uart::Flow flow);
    // A simulated 8250 with `line` at its connector.
    std::unique_ptr<PortDevice> onLine(std::shared_ptr<SimLine> line, const Clock& clock, std::uint32_t uartClock);
    // COM1 and COM2 as two simulated 8250s on one null-modem cable.
    void joinByCable(const Clock& clock, const std::array<std::uint32_t, 2>& uartClocks);

    std::vector<std::shared_ptr<void>> keepAlive_;  // lines and other parts the devices use
    std::unique_ptr<PortDevice> com1_;
    std::unique_ptr<PortDevice> com2_;
};

// Gives each port the @RATE,FORMAT of its argument through its registers, as the menu sets
// them: divisor latch open, divisor, latch closed with the format.
void applyStartSettings(const Options& options, Ports& ports);

}  // namespace quintrel
