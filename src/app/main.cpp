// quintrel: a full-screen, keyboard-driven tool for serial ports.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "app/capture_session.h"
#include "app/devices_setup.h"
#include "app/options.h"
#include "app/serial_list.h"
#include "core/program.h"
#include "platform/clock.h"
#include "platform/real_pacer.h"
#include "platform/signals.h"
#include "platform/terminal_input.h"
#include "platform/terminal_renderer.h"

using namespace quintrel;

namespace {

int fail(const std::string& message, int status) {
    std::cerr << "quintrel: " << message << "\n";
    return status;
}

int run(const Options& options) {
    MonotonicClock clock;
    BoundDevices devices(options, clock);  // before the terminal is touched: errors stay readable
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return fail("not a terminal: standard input and output must both be a terminal", 1);

    PortBus bus;
    devices.attachTo(bus);
    Ports ports(bus);
    CaptureSession capture(options.logPath, ports);
    Console console;
    TerminalKeySource keys(STDIN_FILENO, clock);
    Keyboard keyboard(keys);
    RealPacer pacer(clock);
    TerminalRenderer renderer(console, clock);

    signals::install();
    renderer.start();
    keys.setIdleHook([&] { renderer.flush(); });
    keys.setResizeHook([&] { renderer.handleResize(); });
    pacer.watchInput(STDIN_FILENO, [&] { keys.markReadable(); });
    pacer.watchInput(signals::wakeFd(), [] { signals::drain(); });
    for (PortDevice* device : bus.devices()) pacer.watchDevice(device->wakeFd());
    pacer.setPassHook([&] {
        if (signals::takeResize()) renderer.handleResize();
        renderer.flushIfDue();
        for (PortDevice* device : bus.devices()) device->service();
    });

    pacer.setActivityProbe([&] { return console.version() + bus.writeCount(); });
    Program program(console, keyboard, ports, pacer,
                    PortDescriptions{devices.com1().describe(), devices.com2().describe()},
                    ProgramSettings{options.extendedRates});
    try {
        program.runMainLoop();
    } catch (const TerminationRequested& t) {
        renderer.stop(false);
        capture.finish();
        signal(t.signal, SIG_DFL);
        raise(t.signal);
        return 128 + t.signal;
    }
    renderer.stop(true);
    if (const std::string error = capture.finish(); !error.empty()) return fail(error, 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ParseResult parsed = parseOptions(argc, argv);
    if (!parsed.options) return fail(parsed.error, 2);
    const Options& options = *parsed.options;
    if (options.help) {
        std::cout << usageText();
        return 0;
    }
    if (options.version) {
        std::cout << versionText();
        return 0;
    }
    if (options.list) {
        const auto devices = listSerialDevices();
        for (const auto& line : devices) std::cout << line << "\n";
        if (devices.empty()) std::cout << "no serial devices found\n";
        return 0;
    }
    try {
        return run(options);
    } catch (const DeviceError& e) {
        return fail(e.what(), 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
}
