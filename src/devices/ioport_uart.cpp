#include "devices/ioport_uart.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "devices/device_error.h"
#include "platform/file_paths.h"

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

// Each line of `text`, without its newline, to `visit` until it returns true.
template <typename Visit>
bool anyLine(const std::string& text, Visit visit) {
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (visit(std::string(text, start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// A number in `base` at `at`, after any spaces; `at` moves past it.
bool readNumber(const char*& at, int base, unsigned& value) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(at, &end, base);
    if (end == at) return false;
    value = static_cast<unsigned>(number);
    at = end;
    return true;
}

// The "LO-HI" range a line of /proc/ioports starts with (after its indent); where the line
// goes on behind it, or nothing when it starts with no range.
const char* ioportRange(const std::string& line, unsigned& lo, unsigned& hi) {
    const char* at = line.c_str();
    if (!readNumber(at, 16, lo) || *at != '-') return nullptr;
    ++at;
    return readNumber(at, 16, hi) ? at : nullptr;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

enum class Holds { yes, no, unknown };

// Unknown when the file cannot be read or shows no address at all (every range 0000-0000
// without CAP_SYS_ADMIN).
Holds holdsByIoports(const std::string& path, unsigned first, unsigned last) {
    const auto text = files::readSmallFile(path);
    if (!text) return Holds::unknown;
    const bool anyAddress = anyLine(*text, [](const std::string& line) {
        unsigned lo = 0, hi = 0;
        return ioportRange(line, lo, hi) != nullptr && (lo != 0 || hi != 0);
    });
    if (!anyAddress) return Holds::unknown;
    return serialDriverHolds(*text, first, last) ? Holds::yes : Holds::no;
}

// Each ttyS device tells its port and UART type; type 0 means the driver has let go.
Holds holdsBySysfs(const std::string& sysClassTty, unsigned first, unsigned last) {
    const auto names = files::entries(sysClassTty);
    if (!names) return Holds::unknown;
    Holds verdict = Holds::no;
    for (const std::string& name : *names) {
        if (!name.starts_with("ttyS")) continue;
        const std::string entry = files::join(sysClassTty, name);
        const auto port = files::readSmallFile(files::join(entry, "port"));
        const auto type = files::readSmallFile(files::join(entry, "type"));
        unsigned address = 0;
        const char* portText = port ? port->c_str() : nullptr;
        if (!portText || !readNumber(portText, 16, address)) {
            verdict = Holds::unknown;  // this one might be ours
            continue;
        }
        if (address < first || address > last) continue;
        unsigned uartType = 0;
        const char* typeText = type ? type->c_str() : nullptr;
        if (!typeText || !readNumber(typeText, 10, uartType)) verdict = Holds::unknown;
        else if (uartType != 0) return Holds::yes;
    }
    return verdict;
}

}  // namespace

bool serialDriverHolds(const std::string& text, unsigned first, unsigned last) {
    return anyLine(text, [&](const std::string& line) {
        unsigned lo = 0, hi = 0;
        const char* at = ioportRange(line, lo, hi);
        if (at == nullptr || lo > last || hi < first) return false;
        while (isBlank(*at)) ++at;
        if (*at++ != ':') return false;
        while (isBlank(*at)) ++at;
        return std::string_view(at) == "serial";  // the owner's name: the rest of the line
    });
}

std::string portIoGuard(std::uint16_t base, int comNumber, const KernelPortTables& tables) {
    const unsigned first = base, last = base + 7u;
    const Holds byIoports = holdsByIoports(tables.procIoports, first, last);
    const Holds bySysfs = holdsBySysfs(tables.sysClassTty, first, last);
    if (byIoports == Holds::yes || bySysfs == Holds::yes) {
        // Two drivers of one chip lose bytes and can take the system console with them.
        const std::string tty = "/dev/ttyS" + std::to_string(comNumber - 1);
        return "the kernel's serial driver holds these ports; detach it first with 'setserial " + tty +
               " uart none' (or use --com" + std::to_string(comNumber) + " " + tty + ")";
    }
    if (byIoports == Holds::unknown && bySysfs == Holds::unknown)
        return "cannot tell whether the kernel's serial driver holds these ports (neither " + tables.procIoports +
               " nor " + tables.sysClassTty + " can be read)";
    return {};
}

std::unique_ptr<IoPortUart> IoPortUart::open(std::uint16_t base, int comNumber) {
    return open(base, comNumber, KernelPortTables{});
}

std::unique_ptr<IoPortUart> IoPortUart::open(std::uint16_t base, int comNumber, const KernelPortTables& tables) {
    const std::string what = "ioport: COM" + std::to_string(comNumber) + " at " + hex(base);
    if (const std::string refusal = portIoGuard(base, comNumber, tables); !refusal.empty())
        throw DeviceError(what + ": " + refusal);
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

// The chip is the state, and reading its line status would clear the error bits the program
// is to see: a byte is known only when the program reads it, and is logged then.
bool IoPortUart::tapsData(int offset) const {
    return tap_ && offset == uart::kData && !(readRegisterQuietly(uart::kLineControl) & uart::kLcrDlab);
}

std::uint8_t IoPortUart::readRegisterQuietly(int offset) const {
#ifdef QUINTREL_HAVE_PORT_IO
    return inb(static_cast<unsigned short>(base_ + offset));
#else
    (void)offset;
    return 0xFF;
#endif
}

std::uint8_t IoPortUart::readRegister(int offset) {
    const std::uint8_t value = readRegisterQuietly(offset);
    if (tapsData(offset)) tap_->received(value, clock_.now(), 0, false);
    return value;
}

void IoPortUart::writeRegister(int offset, std::uint8_t value) {
    if (tapsData(offset)) tap_->sent(value, clock_.now());
    writeRegisterQuietly(offset, value);
}

void IoPortUart::writeRegisterQuietly(int offset, std::uint8_t value) {
#ifdef QUINTREL_HAVE_PORT_IO
    outb(value, static_cast<unsigned short>(base_ + offset));
#else
    (void)offset;
    (void)value;
#endif
}

std::string IoPortUart::describe() const { return "8250 at " + hex(base_) + ", port I/O"; }

}  // namespace quintrel
