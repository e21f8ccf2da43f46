#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace quintrel {

// What answers at a port's addresses.
struct DeviceSpec {
    enum class Kind { Sim, SimLoopback, SimEcho, SimTalker, SimLines, SimCable, None, Path, IoPort, Rfc2217, Tcp };
    Kind kind = Kind::Sim;
    std::string path;  // for Kind::Path; HOST:PORT for Kind::Rfc2217 and Kind::Tcp
    // The rate and format of a simulated far-end device (echo, talker): 9600 8N1 unless given.
    int peerRate = 9600;
    std::uint8_t peerLcr = 0x03;
    bool operator==(const DeviceSpec&) const = default;
};

struct Options {
    DeviceSpec com1{DeviceSpec::Kind::SimLoopback, {}};
    DeviceSpec com2{DeviceSpec::Kind::Sim, {}};
    bool help = false;
    bool version = false;
    bool list = false;
    bool extendedRates = false;  // --rates extended
    std::string logPath;         // --log FILE; empty for no capture log
};

struct ParseResult {
    std::optional<Options> options;
    std::string error;  // one line, when options is empty
};

ParseResult parseOptions(int argc, const char* const* argv);
// A device form; for a form that is known but wrong, `why` (if given) says what is wrong.
std::optional<DeviceSpec> parseDeviceSpec(const std::string& text, std::string* why = nullptr);
// sim, sim:loopback, sim:echo@..., sim:talker@..., sim:lines, sim:cable (sim_spec.cpp).
std::optional<DeviceSpec> parseSimSpec(const std::string& text, std::string& why);
// rfc2217://HOST:PORT and tcp://HOST:PORT (network_spec.cpp); nothing for other forms.
std::optional<DeviceSpec> parseNetworkSpec(const std::string& text);
std::string usageText();
std::string versionText();  // the version and the licence line

}  // namespace quintrel
