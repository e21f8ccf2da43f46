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

std::uint8_t Uart8250::readRegister(int offset) {
    beforeAccess();
    switch (offset) {
        case kData: return dlab() ? dll_ : readData();
        case kInterruptEnable: return dlab() ? dlm_ : ier_;
        case kInterruptId: return 0x01;  // no interrupt pending
        case kLineControl: return lcr_;
        case kModemControl: return mcr_;
        case kLineStatus: return readLineStatus();
        case kModemStatus: return readModemStatus();
        default: return scratch_;
    }
}

void Uart8250::writeRegister(int offset, std::uint8_t value) {
    beforeAccess();
    switch (offset) {
        case kData:
            if (dlab()) dll_ = value;
            else transmit(value);
            break;
        case kInterruptEnable:
            if (dlab()) dlm_ = value;
            else ier_ = value & 0x0F;
            break;
        case kLineControl:
            lcr_ = value;
            lineControlWritten();
            break;
        case kModemControl: writeModemControl(value); break;
        case kScratch: scratch_ = value; break;
        default: break;  // the FIFO control register of later chips: the 8250 has none
    }
}

}  // namespace quintrel
