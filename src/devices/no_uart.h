#pragma once
#include "bus/port_bus.h"

namespace quintrel {

// An empty bus: every read gives 0xFF and writes vanish.
class NoUart final : public PortDevice {
public:
    std::uint8_t readRegister(int) override { return 0xFF; }
    void writeRegister(int, std::uint8_t) override {}
    void reset() override {}  // nothing there, nothing kept
    std::string describe() const override { return "no UART"; }
};

}  // namespace quintrel
