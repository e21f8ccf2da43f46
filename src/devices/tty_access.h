#pragma once
#include <sys/types.h>

#include <string>

namespace quintrel {

// The driver of the UART behind a tty's sysfs device (/sys/class/tty/NAME/device). On
// current kernels that device is a port of the serial core (driver "port", below a "ctrl"
// device), so the walk goes up past them to the chip's own: serial8250, serial (8250 on
// PNP or PCI), ftdi_sio, cp210x, cdc_acm... Empty when none is found.
std::string uartDriver(const std::string& ttyDevice);

// What to do about a device the user may not open, from its mode, owner and group: join
// the group only when that group may read and write it.
std::string permissionAdvice(mode_t mode, const std::string& owner, const std::string& group);

}  // namespace quintrel
