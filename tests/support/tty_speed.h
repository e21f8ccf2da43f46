#pragma once
// What a test or a far-end peer reads of a tty beside its line: the output rate and
// whether it was set as any rate (BOTHER), as TCGETS2 reports them. A source file of its
// own: the kernel's termios2 definitions clash with the C library's <termios.h>.

namespace quintrel {

// False with errno set when the settings cannot be read.
bool ttyReadSpeed(int fd, unsigned& ospeed, bool& other);

}  // namespace quintrel
