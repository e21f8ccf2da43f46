// quintrel: a full-screen, keyboard-driven tool for serial ports.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/capture_session.h"
#include "app/devices_setup.h"
#include "app/options.h"
#include "app/serial_list.h"
#include "app/share_session.h"
#include "app/wake_wiring.h"
#include "core/program.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"
#include "platform/signals.h"
#include "platform/standard_fds.h"
#include "terminal/terminal_capabilities.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_renderer.h"
#include "terminal/vt_screen.h"

using namespace quintrel;

namespace {

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "quintrel: %s\n", message.c_str());
    return status;
}

// Help, version and the device list: status 1 if they could not all be written.
int printOutput(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)
        return fail(std::string("cannot write the output: ") + std::strerror(errno), 1);
    return 0;
}

std::string deviceList() {
    std::string text;
    for (const auto& line : listSerialDevices()) text += line + "\n";
    return text.empty() ? "no serial devices found\n" : text;
}

// What of the command line reaches the program's tables.
ProgramSettings programSettings(const Options& options) {
    ProgramSettings settings{options.extendedRates, options.maps};
    for (int com : {1, 2}) {
        const DeviceArgument& port = com == 1 ? options.com1 : options.com2;
        settings.uartClock[com] = options.uartClock[com - 1];
        settings.flow[com] = options.flow[com - 1];
        if (const auto start = port.portSettings()) settings.startRate[com] = static_cast<unsigned>(start->rate);
    }
    settings.sendCommand = options.sendCommand;
    settings.receiveCommand = options.receiveCommand;
    settings.zmodemAuto = options.zmodemAuto;
    settings.console = {options.console, options.commandKey, options.backspaceAsBs, options.timestamps, options.statusLine};
    return settings;
}

// The path a port is bound to, or the empty text for a port on none.
std::string pathOf(const DeviceArgument& device) { return device.kind == DeviceArgument::Kind::Path ? device.path : std::string(); }

// How a run ended: a status, or a termination signal to end with once everything is undone.
struct Ending {
    int status = 0;
    int signal = 0;
};

Ending run(const Options& options) {
    // 1. Refuse what cannot show the screen, before any device is opened.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return {fail("not a terminal: standard input and output must both be a terminal", 1)};
    if (auto refusal = checkTerminal(STDOUT_FILENO)) return {fail(*refusal, 1)};

    // 2. The endings before anything is opened: until the program runs, a termination
    //    signal (Ctrl-C in a connect wait) ends it at once with the devices put back.
    signals::install();

    // 3. Open the devices while the terminal is as found, so that their errors stay readable.
    MonotonicClock realClock;
    PassClock clock(realClock);
    BoundDevices devices(options, clock);

    // 4. The parts below the program: the port bus with the devices, the console model, the
    //    keyboard, the pacer and the renderer.
    PortBus bus;
    devices.attachTo(bus);
    Ports ports(bus);
    CaptureSession capture(options.logPath, ports, clock, {pathOf(options.com1), pathOf(options.com2)});
    ShareSession shares(options, ports, capture);
    applyStartSettings(options, ports);
    Console console;
    TerminalKeySource keys(STDIN_FILENO, clock);
    Keyboard keyboard(keys);
    RealPacer pacer(realClock);
    TerminalRenderer renderer(console, clock);
    VtScreen vtScreen;
    renderer.setVtScreen(&vtScreen);
    vtScreen.setBellHook([&renderer] { renderer.ringBell(); });

    // 5. The terminal: from here on every ending gives it back, and a termination signal
    //    is acted on at the program's next check point.
    signals::deferTerminations();
    renderer.start();

    // 6. What wakes the waits and what redraws.
    WakeWiring wiring(WakeParts{clock, console, bus, pacer, keyboard, keys, renderer, capture, shares});

    // 7. The program, until it ends or a termination signal ends it.
    Program program(console, keyboard, ports, pacer, programSettings(options));
    program.setNoticeSource([&capture] { return capture.notice(); });
    program.setClock(clock);
    program.setVtScreen(&vtScreen);
    program.setLogControl({[&capture] { return capture.exists(); }, [&capture] { return capture.running(); },
                           [&capture](bool on) { capture.setRunning(on); }});
    try {
        program.runMainLoop();
    } catch (const TerminationRequested& t) {
        renderer.stop(false);
        // Ended by a signal at a check point, not inside its handler: a log that failed is
        // reported as on any other ending, and the signal still decides the status.
        if (const std::string error = capture.finish(); !error.empty()) fail(error, 1);
        return {128 + t.signal, t.signal};
    } catch (const QuitFromNotice&) {
        renderer.stop(false);
        if (const std::string error = capture.finish(); !error.empty()) return {fail(error, 1)};
        return {0};
    }
    renderer.stop(true);
    // A log that failed during the run is reported once the terminal is back.
    if (const std::string error = capture.finish(); !error.empty()) return {fail(error, 1)};
    return {0};
}

}  // namespace

int main(int argc, char** argv) {
    // 1. Descriptors 0-2 open, so that no device takes the place of one that was closed.
    openNullOnClosedStandardFds();

    // 2. The command line; help, version and the device list end here.
    const ParseResult parsed = parseOptions(argc, argv);
    if (!parsed.options) return fail(parsed.error, 2);
    const Options& options = *parsed.options;
    if (options.help) return printOutput(usageText());
    if (options.version) return printOutput(versionText());
    if (options.list) return printOutput(deviceList());

    // 3. The run; the devices and the terminal are undone before an error is shown or the
    //    termination signal ends the process.
    Ending ending;
    try {
        ending = run(options);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    } catch (...) {
        return fail("unexpected error", 1);
    }
    if (ending.signal != 0) signals::endWith(ending.signal);
    return ending.status;
}
