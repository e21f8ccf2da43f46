// Runs the whole program headless on the real clock and pacer for a few seconds and prints
// how many loop passes it made and how much CPU it used.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "core/program.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "platform/clock.h"
#include "platform/real_pacer.h"

using namespace quintrel;

namespace {

struct Stop {};

class NoKeys final : public KeySource {
public:
    bool poll(KeyPress&) override { return false; }
    void waitForInput() override { throw Stop{}; }
};

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    MonotonicClock clock;
    SimUart com1(clock), com2(clock);
    LoopbackPlug plug;
    com1.connect(&plug);
    PortBus bus;
    bus.attach(kCom1Base, &com1);
    bus.attach(kCom2Base, &com2);
    Ports ports(bus);
    Console console;
    NoKeys keys;
    Keyboard keyboard(keys);
    RealPacer pacer(clock);
    const Nanos start = clock.now();
    const Nanos end = start + static_cast<Nanos>(seconds * kSecond);
    pacer.setPassHook([&] {
        if (clock.now() >= end) throw Stop{};
    });
    pacer.setActivityProbe([&] { return console.version() + bus.writeCount(); });
    Program program(console, keyboard, ports, pacer);
    const double cpuBefore = cpuSeconds();
    try {
        program.runMainLoop();
    } catch (const Stop&) {
    }
    const double wall = static_cast<double>(clock.now() - start) / kSecond;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("%-28s %12s\n", "measure", "value");
    std::printf("%-28s %12.2f\n", "wall seconds", wall);
    std::printf("%-28s %12ld\n", "loop passes", pacer.passes());
    std::printf("%-28s %12.0f\n", "passes per second", pacer.passes() / wall);
    std::printf("%-28s %12.3f\n", "cpu seconds", cpu);
    std::printf("%-28s %11.2f%%\n", "cpu use of one core", 100.0 * cpu / wall);
    return 0;
}
