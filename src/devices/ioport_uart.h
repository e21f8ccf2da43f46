#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "pacing/clock.h"
#include "bus/port_bus.h"

namespace quintrel {

// A real 8250 or 16550 reached by port I/O at its standard address (root on x86 only).
class IoPortUart final : public PortDevice {
public:
    // Gains access to the eight ports at `base`; throws DeviceError naming the cause.
    static std::unique_ptr<IoPortUart> open(std::uint16_t base, int comNumber);
    // As above, asking the kernel's tables under other roots (for tests).
    static std::unique_ptr<IoPortUart> open(std::uint16_t base, int comNumber, const struct KernelPortTables& tables);
    std::uint8_t readRegister(int offset) override;
    void writeRegister(int offset, std::uint8_t value) override;
    // Keeps no state of its own: the chip's registers are the state, and a program cannot
    // pull the chip's reset line.
    void reset() override {}
    // Nothing can wake the program for the chip: it is polled on every short tick.
    std::optional<Nanos> nextChangeAt() const override { return kPolledDevice; }
    std::string describe() const override;

private:
    explicit IoPortUart(std::uint16_t base) : base_(base) {}
    std::uint8_t readRegisterQuietly(int offset) const;
    void writeRegisterQuietly(int offset, std::uint8_t value);
    bool tapsData(int offset) const;
    std::uint16_t base_;
    MonotonicClock clock_;
};

// Where the kernel tells which driver holds which I/O ports.
struct KernelPortTables {
    std::string procIoports = "/proc/ioports";
    std::string sysClassTty = "/sys/class/tty";
};

// Whether the kernel's serial driver holds a range overlapping [first, last], from the
// text of /proc/ioports.
bool serialDriverHolds(const std::string& procIoports, unsigned first, unsigned last);

// Why the ports at `base` must not be driven by port I/O, or empty when they may: the
// kernel's serial driver holds them by /proc/ioports (which shows every range as
// 0000-0000 to a process without CAP_SYS_ADMIN) or by /sys/class/tty (a ttyS device at
// that port with a UART type other than 0), or neither table can be read.
std::string portIoGuard(std::uint16_t base, int comNumber, const KernelPortTables& tables);

}  // namespace quintrel
