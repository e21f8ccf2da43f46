#include "devices/uart8250.h"

namespace quintrel {

using namespace uart;

// A PC's firmware leaves a port at 9600 baud, 8 data bits, no parity, one stop bit.
void Uart8250::resetRegisters() {
    lcr_ = kLcrWordLengthMask;  // 8 data bits, no parity, one stop bit
    mcr_ = 0;
    dll_ = static_cast<std::uint8_t>(kBaseRate / 9600);
    dlm_ = 0;
    ier_ = 0;
    scratch_ = 0;
}

}  // namespace quintrel
