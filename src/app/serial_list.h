#pragma once
#include <string>
#include <vector>

namespace quintrel {

// The serial devices the kernel knows, one line each with what sysfs tells of it: driver,
// UART type and I/O port, USB vendor, product and name, and its /dev/serial/by-id name.
// The roots are parameters so that tests can lay out a tree of their own.
std::vector<std::string> listSerialDevices(const std::string& sysClassTty = "/sys/class/tty",
                                           const std::string& byIdDir = "/dev/serial/by-id");

}  // namespace quintrel
