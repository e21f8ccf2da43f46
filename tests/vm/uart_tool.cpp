// The guest's side tools for the port I/O test, run inside the virtual machine as root.
//   uart_tool detach /dev/ttyS0   the kernel's driver lets go of the chip (its type becomes
//                                 "unknown"), which frees its I/O ports
//   uart_tool regs 0x3F8          prints the chip's line and modem control registers and
//                                 its divisor: "LCR=03 MCR=0B IER=00 DIV=12"
//   uart_tool mcr 0x3F8 0x0C      writes the modem control register (OUT1 and OUT2 here)
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int detach(const char* path) {
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    serial_struct info{};
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &info) != 0) {
        std::fprintf(stderr, "uart_tool: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    info.type = PORT_UNKNOWN;
    if (ioctl(fd, TIOCSSERIAL, &info) != 0) {
        std::fprintf(stderr, "uart_tool: %s: TIOCSSERIAL: %s\n", path, std::strerror(errno));
        return 1;
    }
    close(fd);
    return 0;
}

bool portAccess(unsigned base) {
    if (ioperm(base, 8, 1) == 0) return true;
    std::fprintf(stderr, "uart_tool: ioperm: %s\n", std::strerror(errno));
    return false;
}

int writeMcr(unsigned base, unsigned value) {
    if (!portAccess(base)) return 1;
    outb(static_cast<unsigned char>(value), base + 4);
    return 0;
}

int regs(unsigned base) {
    if (!portAccess(base)) return 1;
    const unsigned lcr = inb(base + 3), mcr = inb(base + 4), ier = inb(base + 1);
    outb(static_cast<unsigned char>(lcr | 0x80), base + 3);  // divisor latch for a moment
    const unsigned divisor = inb(base) | (inb(base + 1) << 8);
    outb(static_cast<unsigned char>(lcr), base + 3);
    std::printf("LCR=%02X MCR=%02X IER=%02X DIV=%u\n", lcr, mcr, ier, divisor);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "detach") == 0) return detach(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "regs") == 0) return regs(std::strtoul(argv[2], nullptr, 0));
    if (argc == 4 && std::strcmp(argv[1], "mcr") == 0)
        return writeMcr(std::strtoul(argv[2], nullptr, 0), std::strtoul(argv[3], nullptr, 0));
    std::fprintf(stderr, "usage: uart_tool detach DEVICE | regs BASE | mcr BASE VALUE\n");
    return 2;
}
