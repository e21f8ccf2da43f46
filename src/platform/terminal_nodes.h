#pragma once
#include <sys/types.h>

#include <string>

namespace quintrel {

// Whether `fd` is the terminal the program runs on: /dev/tty, the controlling terminal
// under any name, or the device of its standard input, output or error.
bool isOwnTerminal(int fd);
// The same for the character device numbered `rdev`, without opening it.
bool isOwnTerminalDevice(dev_t rdev);

// Whether the character device numbered `rdev` is a terminal of any kind (a serial port,
// a pty, a console, /dev/tty), told without opening it: opening a serial port raises its
// DTR and RTS. Known by its class in sysfs, or by the numbers that have no sysfs node
// (the pty slaves and /dev/tty, /dev/console, /dev/ptmx).
bool isTerminalDevice(dev_t rdev, const std::string& sysfs = "/sys");

}  // namespace quintrel
