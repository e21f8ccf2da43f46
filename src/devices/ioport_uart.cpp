#include "devices/ioport_uart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devices/device_error.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define QUINTREL_HAVE_PORT_IO 1
#endif

namespace quintrel {

namespace {

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

std::string readProcIoports() {
    std::ifstream in("/proc/ioports");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool serialDriverHolds(const std::string& text, unsigned first, unsigned last) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned lo = 0, hi = 0;
        char name[128] = {};
        if (std::sscanf(line.c_str(), " %x-%x : %127[^\n]", &lo, &hi, name) == 3 && lo <= last && hi >= first &&
            std::string(name) == "serial")
            return true;
    }
    return false;
}

std::unique_ptr<IoPortUart> IoPortUart::open(std::uint16_t base, int comNumber) {
    const std::string what = "ioport: COM" + std::to_string(comNumber) + " at " + hex(base);
    if (serialDriverHolds(readProcIoports(), base, base + 7u)) {
        // Two drivers of one chip lose bytes and can take the system console with them.
        const std::string tty = "/dev/ttyS" + std::to_string(comNumber - 1);
        throw DeviceError(what + ": the kernel's serial driver holds these ports; detach it first with 'setserial " +
                          tty + " uart none' (or use --com" + std::to_string(comNumber) + " " + tty + ")");
    }
#ifdef QUINTREL_HAVE_PORT_IO
    if (ioperm(base, 8, 1) != 0) {
        const int err = errno;
        std::string cause = std::strerror(err);
        if (err == EPERM) cause = "not permitted (port I/O needs root, or CAP_SYS_RAWIO)";
        if (err == ENOSYS) cause = "this kernel has no port I/O for programs (built without it)";
        throw DeviceError(what + ": " + cause);
    }
    return std::unique_ptr<IoPortUart>(new IoPortUart(base));
#else
    throw DeviceError(what + ": port I/O exists only on x86 machines");
#endif
}

std::uint8_t IoPortUart::readRegister(int offset) {
#ifdef QUINTREL_HAVE_PORT_IO
    return inb(static_cast<unsigned short>(base_ + offset));
#else
    (void)offset;
    return 0xFF;
#endif
}

void IoPortUart::writeRegister(int offset, std::uint8_t value) {
#ifdef QUINTREL_HAVE_PORT_IO
    outb(value, static_cast<unsigned short>(base_ + offset));
#else
    (void)offset;
    (void)value;
#endif
}

std::string IoPortUart::describe() const { return "8250 at " + hex(base_) + ", port I/O"; }

}  // namespace quintrel
