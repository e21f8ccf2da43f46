// Runs the whole program headless on the real clock and pacer, idle on its main screen (and
// in terminal mode), and prints how often it woke and how much CPU it used: with simulated
// devices, with a tty device on a pty whose far end stays quiet, and with a tty device that
// has gone away, for good (a pty's far end closed) or looked for (an adapter).
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_support.h"

#include "core/program.h"
#include "devices/no_uart.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"

using namespace quintrel;

namespace {

struct Stop {};

// Presses given at set times on the clock (the first one ends the introduction page), then none.
class TimedKeys final : public KeySource {
public:
    TimedKeys(const Clock& clock, std::vector<std::pair<Nanos, KeyPress>> presses)
        : clock_(clock), presses_(std::move(presses)) {}
    bool poll(KeyPress& key) override {
        if (next_ >= presses_.size() || presses_[next_].first > clock_.now()) return false;
        key = presses_[next_++].second;
        return true;
    }
    void waitForInput() override {
        if (next_ >= presses_.size()) throw Stop{};
    }
    std::optional<Nanos> nextKeyAt() const {
        return next_ < presses_.size() ? std::optional<Nanos>(presses_[next_].first) : std::nullopt;
    }

private:
    const Clock& clock_;
    std::vector<std::pair<Nanos, KeyPress>> presses_;
    std::size_t next_ = 0;
};

enum class Screen { main, terminal };

struct Usage {
    double cpu = 0;
    long wakeUps = 0;  // voluntary context switches: sleeps that ended
};

Usage usageNow() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return {bench::cpuSecondsOf(ru), ru.ru_nvcsw};
}

// The main loop on COM1 and COM2 for `seconds`, woken as the program is: by each device's
// descriptor and scheduled changes, and once at the end.
void runIdle(const char* what, PortDevice& com1, PortDevice& com2, const MonotonicClock& clock, double seconds,
             Screen screen = Screen::main) {
    PortBus bus;
    bus.attach(kCom1Base, &com1);
    bus.attach(kCom2Base, &com2);
    Ports ports(bus);
    Console console;
    const Nanos start = clock.now();
    std::vector<std::pair<Nanos, KeyPress>> presses = {{start, charKey(' ')}};
    if (screen == Screen::terminal) {  // ASCII, then terminal mode
        presses.push_back({start + kSecond / 20, functionKey(1)});
        presses.push_back({start + kSecond / 10, functionKey(3)});
    }
    TimedKeys keys(clock, presses);
    Keyboard keyboard(keys);
    RealPacer pacer(clock);
    bench::PassSteps steps;
    pacer.serve(steps);
    steps.wakes.push_back([&keys] { return keys.nextKeyAt(); });
    for (PortDevice* device : bus.devices()) {
        pacer.watchDevice(device->wakeFd(), [device](bool hangUp) { device->wakeSeen(hangUp); });
        steps.wakes.push_back([device] { return device->nextChangeAt(); });
    }
    steps.counter = [&] { return console.version() + bus.writeCount(); };
    Program program(console, keyboard, ports, pacer);
    // The drawing of the main screen and the start-up are not part of the idle figure.
    const Nanos settle = clock.now() + kSecond / 4;
    const Nanos end = settle + static_cast<Nanos>(seconds * kSecond);
    Usage before{}, after{};
    long passesBefore = 0;
    bool measuring = false;
    steps.wakes.push_back([&] { return measuring ? end : settle; });
    steps.onUpkeep = [&] {
        for (PortDevice* device : bus.devices()) device->service();
        const Nanos now = clock.now();
        if (!measuring && now >= settle) {
            measuring = true;
            before = usageNow();
            passesBefore = pacer.passes();
        }
        if (now < end) return;
        after = usageNow();
        throw Stop{};
    };
    try {
        program.runMainLoop();
    } catch (const Stop&) {
    }
    const double wall = seconds;
    std::printf("%-40s %10.1f %12.1f %10.3f%%\n", what, (pacer.passes() - passesBefore) / wall,
                (after.wakeUps - before.wakeUps) / wall, 100.0 * (after.cpu - before.cpu) / wall);
}

// A sysfs tree in which the pty `slave` stands for a USB adapter, so that it is looked for
// once it has gone away.
std::string adapterSysfs(int slave) {
    namespace fs = std::filesystem;
    struct stat st {};
    fstat(slave, &st);
    const fs::path root = fs::temp_directory_path() / ("quintrel-idle-sysfs-" + std::to_string(getpid()));
    const fs::path usb = root / "devices/usb1/1-1";
    const fs::path classDir = usb / "1-1:1.0/ttyUSB0/tty/ttyUSB0";
    fs::create_directories(classDir);
    fs::create_directories(root / "dev/char");
    for (auto [file, text] : {std::pair{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "IDLE01"}})
        std::ofstream(usb / file) << text << "\n";
    fs::create_symlink(classDir, root / "dev/char" / (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))));
    return root.string();
}

// A tty device whose far end has closed before the run: away all along.
void runAway(const char* what, bool lookedFor, const MonotonicClock& clock, double seconds, Screen screen) {
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::exit(1);
    ttyMakeRaw(slave);
    const std::string sysfs = lookedFor ? adapterSysfs(slave) : "/sys";
    SerialUart com1(TtyDevice::open(name, sysfs), clock);
    close(master);
    close(slave);
    NoUart com2;
    runIdle(what, com1, com2, clock, seconds, screen);
    if (lookedFor) std::filesystem::remove_all(sysfs);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::printf("%-40s %10s %12s %11s\n", "idle main screen, COM1 / COM2", "passes/s", "wake-ups/s", "cpu");
    MonotonicClock clock;
    {
        SimUart com1(clock), com2(clock);
        LoopbackPlug plug;
        com1.connect(&plug);
        runIdle("simulated loop-back / simulated", com1, com2, clock, seconds);
    }
    {
        int master = -1, slave = -1;
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
        ttyMakeRaw(slave);
        SerialUart com1(TtyDevice::open(name), clock);
        NoUart com2;
        runIdle("tty (pty, quiet peer) / no UART", com1, com2, clock, seconds);
        close(slave);
        close(master);
    }
    runAway("tty away, far end closed / no UART", false, clock, seconds, Screen::main);
    runAway("tty away, looked for / no UART", true, clock, seconds, Screen::main);
    std::printf("%-40s\n", "idle terminal mode, COM1 / COM2");
    runAway("tty away, far end closed / no UART", false, clock, seconds, Screen::terminal);
    runAway("tty away, looked for / no UART", true, clock, seconds, Screen::terminal);
    return 0;
}
