#include "devices/uart8250.h"

#include <algorithm>

namespace quintrel {

using namespace uart;

// As a PC's firmware leaves a port.
void Uart8250::resetRegisters() {
    lcr_ = kFirmwareLcr;
    mcr_ = 0;
    // The firmware's rate at the chip's own clock: divisor 12 on the PC's.
    const int divisor = std::max(divisorOfRate(kFirmwareRate, uartClock_), 1);
    dll_ = static_cast<std::uint8_t>(divisor & 0xFF);
    dlm_ = static_cast<std::uint8_t>(divisor >> 8);
    ier_ = 0;
    scratch_ = 0;
}

}  // namespace quintrel
