// Runs the whole program headless on the real clock and pacer, idle on its main screen, and
// prints how often it woke and how much CPU it used: with simulated devices and with a tty
// device on a pty whose far end stays quiet.
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_support.h"

#include "core/program.h"
#include "devices/no_uart.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "platform/clock.h"
#include "platform/real_pacer.h"

using namespace quintrel;

namespace {

struct Stop {};
struct WaitedForKey {};

// One Space for the introduction page, then no key. The idle loop never waits for a key;
// should the program wait for one anyway, the run ends as a failure instead of hanging.
class IntroKeyOnly final : public KeySource {
public:
    bool poll(KeyPress& key) override {
        if (given_) return false;
        given_ = true;
        key = charKey(' ');
        return true;
    }
    void waitForInput() override { throw WaitedForKey{}; }

private:
    bool given_ = false;
};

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
void runIdle(const char* what, PortDevice& com1, PortDevice& com2, const Clock& clock, double seconds) {
    PortBus bus;
    bus.attach(kCom1Base, &com1);
    bus.attach(kCom2Base, &com2);
    Ports ports(bus);
    Console console;
    IntroKeyOnly keys;
    Keyboard keyboard(keys);
    RealPacer pacer(clock);
    for (PortDevice* device : bus.devices()) {
        pacer.watchDevice(device->wakeFd());
        pacer.addWakeSource([device] { return device->nextChangeAt(); });
    }
    pacer.setActivityProbe([&] { return console.version() + bus.writeCount(); });
    Program program(console, keyboard, ports, pacer);
    // The drawing of the main screen and the start-up are not part of the idle figure.
    const Nanos settle = clock.now() + kSecond / 4;
    const Nanos end = settle + static_cast<Nanos>(seconds * kSecond);
    Usage before{}, after{};
    long passesBefore = 0;
    bool measuring = false;
    pacer.addWakeSource([&] { return measuring ? end : settle; });
    pacer.setPassHook([&] {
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
    });
    try {
        program.runMainLoop();
    } catch (const Stop&) {
    } catch (const WaitedForKey&) {
        std::fprintf(stderr, "idle_bench: %s: the program waited for a key\n", what);
        std::exit(1);
    }
    if (!measuring || pacer.passes() == passesBefore) {
        std::fprintf(stderr, "idle_bench: %s: no pass in the measured span\n", what);
        std::exit(1);
    }
    const double wall = seconds;
    std::printf("%-36s %10.1f %12.1f %10.3f%%\n", what, (pacer.passes() - passesBefore) / wall,
                (after.wakeUps - before.wakeUps) / wall, 100.0 * (after.cpu - before.cpu) / wall);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    std::printf("%-36s %10s %12s %11s\n", "idle main screen, COM1 / COM2", "passes/s", "wake-ups/s", "cpu");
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
    return 0;
}
