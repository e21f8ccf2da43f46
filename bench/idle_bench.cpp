// Runs the whole program headless on the real clock and pacer for a few seconds and prints
// how many loop passes it made and how much CPU it used.
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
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
    const double cpuBefore = bench::cpuSeconds();
    try {
        program.runMainLoop();
    } catch (const Stop&) {
    }
    const double wall = static_cast<double>(clock.now() - start) / kSecond;
    const double cpu = bench::cpuSeconds() - cpuBefore;
    std::printf("%-28s %12s\n", "measure", "value");
    std::printf("%-28s %12.2f\n", "wall seconds", wall);
    std::printf("%-28s %12ld\n", "loop passes", pacer.passes());
    std::printf("%-28s %12.0f\n", "passes per second", pacer.passes() / wall);
    std::printf("%-28s %12.3f\n", "cpu seconds", cpu);
    std::printf("%-28s %11.2f%%\n", "cpu use of one core", 100.0 * cpu / wall);
    return 0;
}
