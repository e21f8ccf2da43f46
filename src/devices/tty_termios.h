#pragma once
#include "devices/serial_backend.h"

namespace quintrel {

// Terminal settings through the kernel's termios2 interface, kept in a source file of its
// own: the kernel's definitions clash with the C library's <termios.h>. Each returns false
// with errno set on failure; a call interrupted by a signal is made again, never taken as
// done.

// A device's settings as they were found, kept to be put back: the kernel's termios2,
// held as bytes so that this header needs none of its definitions.
struct TtySavedModes {
    alignas(8) unsigned char bytes[64];
    bool valid = false;
};

// An ioctl on a device, made again when a signal interrupts it; its result.
int retried(int fd, unsigned long request, void* argument = nullptr);

bool ttySaveModes(int fd, TtySavedModes& saved);
bool ttyRestoreModes(int fd, const TtySavedModes& saved);

// The device on `fd` gets `saved` back, and its exclusive hold is lifted, also when the
// program ends without unwinding (a fatal signal): held from the open to the close. There
// is room for a few devices; the program has two ports.
void ttyHoldForEndings(int fd, const TtySavedModes& saved);
void ttyReleaseFromEndings(int fd);

// Reads the line format and the output rate as they are.
bool ttyReadLine(int fd, SerialLine& line);
// Raw mode without flow control, receiver on, modem control lines not waited on; the
// rate and format are left as they are.
bool ttyMakeRaw(int fd);
// As raw mode, with bytes received with a fault marked in the input (PARMRK, parity checked):
// see TtyMarkDecoder.
bool ttyMakeRawMarkingFaults(int fd);
// The kernel's flow control on the line: CRTSCTS for RTS/CTS, IXON and IXOFF (with the
// usual XON and XOFF bytes) for XON/XOFF, neither for none.
bool ttySetFlow(int fd, uart::Flow flow);
// Sets the rate (any rate, through BOTHER) and the format.
bool ttyWriteLine(int fd, const SerialLine& line);

}  // namespace quintrel
