// The cost of the simulated line: both ports streaming at 9600 8N1 in both directions
// (COM1 and COM2 on a null-modem cable; each port with an echo at the far end; a talker),
// driven as the program drives them, one pass a millisecond on a manual clock. Prints the
// CPU time per simulated second, that is the share of a core the line simulation takes.
// Then the fast rates: a null-modem cable between two chips with fast clocks carrying a
// stream one way at full rate, polled once a frame, with the bytes it carried per simulated
// second, the bytes it could carry per second of CPU, and the share of a core.
//   simline_bench [SIMULATED_SECONDS]

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "bench_support.h"
#include "devices/sim_lines.h"
#include "devices/sim_peers.h"
#include "devices/sim_uart.h"
#include "pacing/clock.h"
#include "bus/uart_registers.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

struct Counts {
    long sent = 0;
    long received = 0;
};

// One pass on a port: a byte out whenever the transmitter is free, every byte in.
void pass(SimUart& uart, Counts& counts, bool send) {
    const std::uint8_t lsr = uart.readRegister(kLineStatus);
    if (send && (lsr & kLsrThrEmpty)) {
        uart.writeRegister(kData, static_cast<std::uint8_t>(32 + counts.sent % 95));
        ++counts.sent;
    }
    while (uart.readRegister(kLineStatus) & kLsrDataReady) {
        uart.readRegister(kData);
        ++counts.received;
    }
    uart.readRegister(kModemStatus);
}

void run(const char* what, double seconds, const std::function<void(ManualClock&, SimUart&, SimUart&)>& wire,
         bool send) {
    ManualClock clock;
    SimUart a(clock), b(clock);
    wire(clock, a, b);
    Counts ca, cb;
    const long passes = static_cast<long>(seconds * 1000);
    const double before = bench::cpuSeconds();
    for (long i = 0; i < passes; ++i) {
        clock.advance(kMillisecond);
        pass(a, ca, send);
        pass(b, cb, send);
    }
    const double cpu = bench::cpuSeconds() - before;
    std::printf("%-34s %8ld %8ld %8ld %8ld %9.3f%%\n", what, ca.sent, ca.received, cb.sent, cb.received,
                100.0 * cpu / seconds);
}

// COM1 sends to COM2 over a null-modem cable at `rate` 8N1 on chips clocked 16 x the
// rate (divisor 1), each polled once a frame time: a byte out whenever the transmitter
// holds none, every byte in.
void fastRow(unsigned rate, double seconds) {
    ManualClock clock;
    const std::uint32_t uartClock = 16 * rate;
    SimUart a(clock, uartClock), b(clock, uartClock);
    NullModemCable cable(a, b);
    a.connect(&cable);
    b.connect(&cable);
    for (SimUart* u : {&a, &b}) {
        u->writeRegister(kLineControl, kLcrDlab | 0x03);
        u->writeRegister(kDivisorLow, 1);
        u->writeRegister(kDivisorHigh, 0);
        u->writeRegister(kLineControl, 0x03);
    }
    const Nanos frame = a.format().frameNanos();
    const Nanos end = static_cast<Nanos>(seconds * kSecond);
    long sent = 0, received = 0, lost = 0;
    const double before = bench::cpuSeconds();
    while (clock.now() < end) {
        clock.advance(frame);
        if (a.readRegister(kLineStatus) & kLsrThrEmpty) {
            a.writeRegister(kData, static_cast<std::uint8_t>(sent % 256));
            ++sent;
        }
        const std::uint8_t lsr = b.readRegister(kLineStatus);
        lost += (lsr & kLsrOverrun) != 0;
        if (lsr & kLsrDataReady) {
            b.readRegister(kData);
            ++received;
        }
    }
    const double cpu = bench::cpuSeconds() - before;
    std::printf("%-10u %12.0f %12.0f %8ld %9.3f%%\n", rate, received / seconds, cpu > 0 ? received / cpu : 0.0, lost,
                100.0 * cpu / seconds);
}

void fastRows(double seconds) {
    std::printf("%-10s %12s %12s %8s %10s\n", "rate 8N1", "B/s line", "B/s of CPU", "lost", "cpu/core");
    for (unsigned rate : {921600u, 3000000u}) fastRow(rate, seconds);
    std::printf("B/s line: bytes carried per simulated second (full rate is rate / 10); B/s of CPU: what a\n"
                "core could carry; cpu/core: CPU time per simulated second at full rate\n");
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::printf("%-34s %8s %8s %8s %8s %10s\n", "line (9600 8N1, 1 ms passes)", "1 sent", "1 recv", "2 sent",
                "2 recv", "cpu/core");
    std::unique_ptr<NullModemCable> cable;
    run("null-modem cable, both directions", seconds,
        [&](ManualClock&, SimUart& a, SimUart& b) {
            cable = std::make_unique<NullModemCable>(a, b);
            a.connect(cable.get());
            b.connect(cable.get());
        },
        true);
    SimEcho echoA(PeerSettings{}), echoB(PeerSettings{});
    run("an echo on each port", seconds,
        [&](ManualClock&, SimUart& a, SimUart& b) {
            a.connect(&echoA);
            b.connect(&echoB);
        },
        true);
    SimTalker talkerA(PeerSettings{}), talkerB(PeerSettings{});
    run("a talker on each port", seconds,
        [&](ManualClock&, SimUart& a, SimUart& b) {
            a.connect(&talkerA);
            b.connect(&talkerB);
        },
        false);
    std::printf("cpu/core: CPU time of the simulation per simulated second\n\n");
    fastRows(seconds);
    return 0;
}
