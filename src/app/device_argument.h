#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus/uart_registers.h"
#include "devices/tcp_link.h"

namespace quintrel {

// "@RATE,FORMAT" after a device: the rate, and the word length, parity and stop bits as an
// 8250's LCR holds them (none given: the port keeps the format it was found with).
struct LineSettings {
    int rate = static_cast<int>(uart::kFirmwareRate);
    std::optional<std::uint8_t> lcr;
    bool operator==(const LineSettings&) const = default;
    std::string text() const;  // "2400,7E1", "115200"
};

// What answers at a port's addresses, as the command line names it.
struct DeviceArgument {
    enum class Kind { Sim, SimLoopback, SimEcho, SimTalker, SimLines, SimCable, None, Path, IoPort, Rfc2217, Tcp };
    DeviceArgument() = default;
    DeviceArgument(Kind k, std::string p = {}) : kind(k), path(std::move(p)) {}

    Kind kind = Kind::Sim;
    std::string path;          // for Kind::Path
    NetworkEndpoint endpoint;  // for Kind::Rfc2217 and Kind::Tcp
    // The port starts with these, as if set on the menu; for sim:echo and sim:talker they
    // are the far end's own (9600 8N1 when not given) and the port starts as found.
    std::optional<LineSettings> settings;
    bool operator==(const DeviceArgument&) const = default;

    bool hasFarEnd() const { return kind == Kind::SimEcho || kind == Kind::SimTalker; }
    // The settings the port itself starts with, if any.
    std::optional<LineSettings> portSettings() const { return hasFarEnd() ? std::nullopt : settings; }
    // The far end's rate and LCR (sim:echo, sim:talker).
    int peerRate() const { return settings ? settings->rate : static_cast<int>(uart::kFirmwareRate); }
    std::uint8_t peerLcr() const { return settings && settings->lcr ? *settings->lcr : uart::kFirmwareLcr; }
    // The canonical text that parses back to this argument.
    std::string toArgument() const;
};

// One device kind as the help, the manual page, the README and the completion name it.
struct DeviceKindInfo {
    DeviceArgument::Kind kind;
    const char* form;  // "sim:echo", "rfc2217://HOST:PORT", "PATH"
    const char* help;  // one line of --help
};
const std::vector<DeviceKindInfo>& deviceKinds();

struct DeviceArgumentResult {
    std::optional<DeviceArgument> device;
    std::string error;  // one line naming the cause, when device is empty
};
DeviceArgumentResult parseDeviceArgument(const std::string& text);

// "2400", "7E1": each gives its value or, in `why`, what is wrong with it. A rate is only
// checked to be a number of baud here; which clock makes it is settled by the whole
// command line (rateProblem, chosenUartClock).
std::optional<int> parseRate(const std::string& text, std::string& why);
std::optional<std::uint8_t> parseFormat(const std::string& text, std::string& why);

// Why `clock` cannot make `rate` (with the nearest rates it makes), or empty when it can.
std::string rateProblem(unsigned rate, std::uint32_t clock);
// The clock a port is given for a start rate when none is named: the PC's for a rate up
// to 115200, else the first of 14.7456 MHz and 48 MHz that makes it, else 16 x rate.
std::uint32_t chosenUartClock(unsigned rate);

}  // namespace quintrel
