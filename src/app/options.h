#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/device_argument.h"
#include "bus/uart_registers.h"
#include "share/share_address.h"
#include "core/line_maps.h"

namespace quintrel {

struct Options {
    DeviceArgument com1{DeviceArgument::Kind::SimLoopback};
    DeviceArgument com2{DeviceArgument::Kind::Sim};
    bool help = false;
    bool version = false;
    bool list = false;
    bool extendedRates = false;  // --rates extended, or a rate above 9600 given at start
    std::string logPath;         // --log FILE; empty for no capture log
    // Each port's UART clock (COM1, COM2): --uart-clock, or chosen from a start rate the
    // PC's 1.8432 MHz cannot make.
    std::array<std::uint32_t, 2> uartClock{uart::kPcClock, uart::kPcClock};
    std::array<uart::Flow, 2> flow{};  // --flow, per port
    std::optional<ShareAddress> shares[2];  // --share [COMn:]ADDRESS, for COM1 and COM2
    LineMaps maps;               // --map MAPS, each --map adding to them
    // --send-command / --receive-command: the program and its arguments, split as a
    // shell would split words but without one (nothing is expanded).
    std::vector<std::string> sendCommand;
    std::vector<std::string> receiveCommand;
    bool zmodemAuto = false;  // --zmodem-auto
    // The VT console.
    bool console = false;             // --console: it comes up first
    std::uint8_t commandKey = 20;     // --command-key: Ctrl-T
    bool backspaceAsBs = false;       // --backspace bs
    bool timestamps = false;          // --timestamp
    bool statusLine = true;           // --no-status-line clears it
};

// The control code of a command key's name: "ctrl-t", "C-t" or "^T" (a letter or one of
// @ [ \ ] ^ _); none for a name that gives none.
std::optional<std::uint8_t> parseControlKey(std::string_view name);

// One option as --help, the manual page, the README and the completion show it.
struct OptionInfo {
    std::vector<const char*> spellings;  // "--help", "-h"
    const char* value;                   // "DEVICE", "extended"; "" for none
    const char* help;                    // one line of --help
};
const std::vector<OptionInfo>& commandOptions();

struct ParseResult {
    std::optional<Options> options;
    std::string error;  // one line, when options is empty
};

// Options, and up to two DEVICE arguments without an option (COM1's, then COM2's).
ParseResult parseOptions(int argc, const char* const* argv);
std::string usageText();
std::string versionText();  // the version and the licence line

}  // namespace quintrel
