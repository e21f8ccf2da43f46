#include "devices/uart8250.h"

namespace quintrel {

using namespace uart;

// As a PC's firmware leaves a port.
void Uart8250::resetRegisters() {
    lcr_ = kFirmwareLcr;
    mcr_ = 0;
    dll_ = static_cast<std::uint8_t>(kFirmwareDivisor & 0xFF);
    dlm_ = static_cast<std::uint8_t>(kFirmwareDivisor >> 8);
    ier_ = 0;
    scratch_ = 0;
}

}  // namespace quintrel
