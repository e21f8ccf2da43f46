#pragma once
#include "devices/serial_backend.h"

namespace quintrel {

// Terminal settings through the kernel's termios2 interface, kept in a source file of its
// own: the kernel's definitions clash with the C library's <termios.h>. Each returns false
// with errno set on failure.

// Reads the line format and the output rate as they are.
bool ttyReadLine(int fd, SerialLine& line);
// Raw mode without flow control, receiver on, modem control lines not waited on; the
// rate and format are left as they are.
bool ttyMakeRaw(int fd);
// Sets the rate (any rate, through BOTHER) and the format.
bool ttyWriteLine(int fd, const SerialLine& line);
// The output rate and whether BOTHER is set, as TCGETS2 reports them (for tests).
bool ttyReadSpeed(int fd, unsigned& ospeed, bool& other);

}  // namespace quintrel
