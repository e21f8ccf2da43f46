// Fuzzes the command-line parser: the input, split at NUL bytes, is the argument list.
// Checks: an answer is either options or one line of error; a device path is kept as given;
// the options found, written back as arguments, parse to the same options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/options.h"

#include "fuzz_check.h"

using namespace quintrel;

namespace {

ParseResult parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"quintrel"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

std::vector<std::string> argumentsFor(const Options& o) {
    std::vector<std::string> args{"--com1", o.com1.toArgument(), "--com2", o.com2.toArgument()};
    if (o.extendedRates) args.push_back("--rates=extended");
    if (!o.logPath.empty()) args.push_back("--log=" + o.logPath);
    if (o.help) args.push_back("--help");
    if (o.version) args.push_back("--version");
    if (o.list) args.push_back("--list");
    for (int com : {0, 1}) {
        const std::string port = "COM" + std::to_string(com + 1) + ":";
        args.push_back("--uart-clock=" + port + std::to_string(o.uartClock[com]));
        const uart::Flow flow = o.flow[com];
        args.push_back("--flow=" + port + (flow == uart::Flow::rtsCts ? "rtscts" : flow == uart::Flow::xonXoff ? "xonxoff" : "none"));
    }
    return args;
}

bool sameOptions(const Options& a, const Options& b) {
    return a.com1 == b.com1 && a.com2 == b.com2 && a.help == b.help && a.version == b.version && a.list == b.list &&
           a.extendedRates == b.extendedRates && a.logPath == b.logPath && a.uartClock == b.uartClock &&
           a.flow == b.flow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size && args.size() <= 32; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back().push_back(static_cast<char>(data[i]));
    }
    const ParseResult r = parse(args);
    if (!r.options) {
        FUZZ_REQUIRE(!r.error.empty());
        bool newlineGiven = false;
        for (const auto& a : args) newlineGiven = newlineGiven || a.find('\n') != std::string::npos;
        FUZZ_REQUIRE(newlineGiven || r.error.find('\n') == std::string::npos);
        return 0;
    }
    for (const DeviceArgument* spec : {&r.options->com1, &r.options->com2}) {
        if (spec->kind != DeviceArgument::Kind::Path) continue;
        FUZZ_REQUIRE(!spec->path.empty());
        bool given = false;
        for (const auto& a : args) given = given || a.find(spec->path) != std::string::npos;
        FUZZ_REQUIRE(given);
    }
    const ParseResult again = parse(argumentsFor(*r.options));
    FUZZ_REQUIRE(again.options && sameOptions(*again.options, *r.options));
    return 0;
}
