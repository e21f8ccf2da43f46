#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bus/uart_registers.h"

namespace quintrel {

// Result of one operation on a serial device.
enum class Io {
    ok,
    unsupported,  // the device cannot do this (a pty has no modem lines); nothing changed
    busy,         // try again later (the output buffer is full)
    failed,       // the device has gone away (unplugged, hung up, I/O error)
};

// Line format as a serial driver takes it.
struct SerialLine {
    unsigned baud = uart::kFirmwareRate;
    int dataBits = uart::wordLengthOf(uart::kFirmwareLcr);
    bool parity = false;
    bool oddParity = false;
    bool stickParity = false;
    bool twoStopBits = false;
    bool operator==(const SerialLine&) const = default;
};

struct ModemLevels {
    bool dtr = false, rts = false, cts = false, dsr = false, ri = false, dcd = false;
};

// The driver's counters of modem-line changes.
struct ChangeCounts {
    std::uint32_t cts = 0, dsr = 0, rng = 0, dcd = 0;
};

// What the tty-backed UART needs of a serial device. The register model never calls the
// operating system itself; one implementation drives a file descriptor, a fake one serves
// the tests.
class SerialBackend {
public:
    virtual ~SerialBackend() = default;
    virtual Io getLine(SerialLine& line) = 0;
    virtual Io setLine(const SerialLine& line) = 0;
    virtual Io setBreak(bool on) = 0;
    // Flow control kept by the device (the kernel, the server); a device that keeps none
    // takes only none.
    virtual Io setFlow(uart::Flow flow) { return flow == uart::Flow::none ? Io::ok : Io::unsupported; }
    virtual Io writeByte(std::uint8_t byte) = 0;
    // Non-blocking; `got` 0 with Io::ok when nothing waits.
    virtual Io read(std::uint8_t* buffer, std::size_t size, std::size_t& got) = 0;
    // As read, with the faults of each byte (line_flags) in `flags` where the device tells
    // them; none by default.
    virtual Io readWithFaults(std::uint8_t* buffer, std::uint8_t* flags, std::size_t size, std::size_t& got) {
        const Io r = read(buffer, size, got);
        for (std::size_t i = 0; i < got; ++i) flags[i] = 0;
        return r;
    }
    virtual Io getModem(ModemLevels& levels) = 0;
    virtual Io setModem(bool dtr, bool rts) = 0;
    virtual Io changeCounts(ChangeCounts& counts) = 0;
    // True while the driver still holds bytes that have not left the line.
    virtual Io outputPending(bool& pending) = 0;
    // Whether the driver counts both edges of RI (USB drivers) or only the trailing one (8250).
    virtual bool riCountsBothEdges() const = 0;
    // Drops the device after a failure.
    virtual void close() = 0;
    // Tries to open the device again after a failure. One that cannot do it at once starts
    // the attempt and says reopening() until a later call finishes it or it fails.
    virtual bool reopen() = 0;
    virtual bool reopening() const { return false; }
    // Whether a device that has gone away can come back at all (a pty's far end cannot).
    virtual bool canComeBack() const { return true; }
    // True once the device has reported a hang-up on its own, before any operation failed.
    bool hungUp() const { return hungUp_; }
    // False while a read is known to find nothing (a device that tells when data comes
    // says so after a read that emptied it): the read is not even asked for.
    bool dataMayWait() const { return dataMayWait_; }
    // A descriptor that becomes readable on new data or a modem-line change; -1 for none.
    virtual int wakeFd() const { return -1; }
    // The program saw wakeFd readable, or hung up: the backend looks, without waiting,
    // what it was.
    virtual void wakeSeen(bool /*hangUp*/) {}
    // Whether data may wait unwatched for a while (docs/architecture.md, "hold"): a tty's
    // kernel buffer holds it, where a network peer may be waiting on the replies its data
    // asks for.
    virtual bool dataCanBeHeld() const { return false; }
    // Whether input left unread is dropped once the kernel's buffer is full (a UART without
    // flow control), rather than holding the sender back (a pty, a network connection).
    virtual bool dropsUnreadInput() const { return false; }
    // How many received bytes the kernel has dropped so far, for want of room or in the
    // UART (an overrun), where it counts them.
    virtual std::optional<std::uint64_t> droppedInputCount() { return std::nullopt; }
    // The program does not watch wakeFd for data for a while: the next read looks anyway.
    void lookAtNextRead() { dataMayWait_ = true; }
    virtual std::string describe() const = 0;
    // A new pass of the program begins: a backend that shares out its reading by passes
    // may read again.
    virtual void newPass() {}
    // Whether input was left unread for the next pass, which should come on the short tick
    // since nothing else may wake it.
    virtual bool inputLeftForNextPass() const { return false; }
    // The description while the device is away, with what is being done about it.
    virtual std::string describeAway() const { return describe() + " (away, looking for it)"; }

protected:
    bool hungUp_ = false;
    bool dataMayWait_ = true;
};

}  // namespace quintrel
