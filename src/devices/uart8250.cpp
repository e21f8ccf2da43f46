#include "devices/uart8250.h"

#include <algorithm>

namespace quintrel {

using namespace uart;

// A PC's firmware leaves a port at 9600 baud, 8 data bits, no parity, one stop bit.
void Uart8250::resetRegisters() {
    lcr_ = kLcrWordLengthMask;  // 8 data bits, no parity, one stop bit
    mcr_ = 0;
    // 9600 baud as the firmware leaves it, at the chip's own clock.
    const int divisor = std::max(divisorOfRate(9600, uartClock_), 1);
    dll_ = static_cast<std::uint8_t>(divisor & 0xFF);
    dlm_ = static_cast<std::uint8_t>(divisor >> 8);
    ier_ = 0;
    scratch_ = 0;
}

}  // namespace quintrel
