#pragma once
#include <optional>
#include <string>

namespace quintrel {

// What answers at a port's addresses.
struct DeviceSpec {
    enum class Kind { Sim, SimLoopback, None, Path, IoPort };
    Kind kind = Kind::Sim;
    std::string path;  // for Kind::Path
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
std::optional<DeviceSpec> parseDeviceSpec(const std::string& text);
std::string usageText();
std::string versionText();  // the version and the licence line

}  // namespace quintrel
