// The cost of the capture log: both ports at 9600 baud on loop-back plugs, each sending
// and receiving a byte whenever it can, polled as the program polls (line status every
// pass of about a millisecond, modem status too). Simulated time runs on a manual clock,
// one millisecond a pass, as fast as the machine goes; the table gives the CPU time each
// simulated second costs without a log and with one (stamps from the manual clock, and
// from the real time of day as in the program), and what the log writes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "observers/capture_log.h"
#include "platform/clock.h"
#include "platform/uart_registers.h"

using namespace quintrel;

namespace {

struct Result {
    double cpuPerSecond;  // CPU seconds per simulated second
    long bytesMoved;
    long logBytes;
};

// Runs `seconds` of simulated traffic; `stampClock` is null for no log.
Result run(int seconds, const Clock* stampClock, const std::string& path) {
    ManualClock clock;
    SimUart com1(clock), com2(clock);
    LoopbackPlug plug1, plug2;
    com1.connect(&plug1);
    com2.connect(&plug2);
    PortBus bus;
    bus.attach(0x3F8, &com1);
    bus.attach(0x2F8, &com2);
    Ports ports(bus);
    std::unique_ptr<CaptureLog> log;
    if (stampClock) {
        unlink(path.c_str());
        std::string error;
        log = CaptureLog::open(path, *stampClock, error);
        if (!log) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
        ports.setObserver([&](const PortAccess& a) { log->observe(a); });
    }
    long moved = 0;
    int next = 0;
    const double before = bench::cpuSeconds();
    for (long pass = 0; pass < seconds * 1000L; ++pass) {
        clock.advance(kMillisecond);
        for (int base : {0x3F8, 0x2F8}) {
            const int lsr = ports.readPort(base + uart::kLineStatus);
            if (lsr & uart::kLsrDataReady) {
                ports.readPort(base + uart::kData);
                ++moved;
            }
            if (lsr & uart::kLsrThrEmpty) {
                ports.writePort(base + uart::kData, 32 + next++ % 95);
                ++moved;
            }
            ports.readPort(base + uart::kModemStatus);
        }
    }
    if (log) log->close();
    const double cpu = bench::cpuSeconds() - before;
    long logBytes = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        logBytes = std::ftell(f);
        std::fclose(f);
    }
    if (stampClock) unlink(path.c_str());
    return {cpu / seconds, moved, stampClock ? logBytes : 0};
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const std::string path = "/tmp/quintrel-log-bench-" + std::to_string(getpid()) + ".log";
    ManualClock stamps;  // a fixed time of day: formatting without the clock read
    stamps.set(1714564800LL * kSecond);
    WallClock wall;
    struct Row {
        const char* name;
        const Clock* clock;
    };
    const Row rows[] = {{"no log", nullptr}, {"log, fixed stamps", &stamps}, {"log, time of day", &wall}};
    std::printf("%d simulated seconds, both ports at 9600 baud on loop-back plugs\n", seconds);
    std::printf("%-20s %14s %16s %14s %16s %14s\n", "run", "bytes/s moved", "cpu us per sim s", "core use",
                "log's share us", "log bytes/s");
    double base = 0;
    for (const Row& row : rows) {
        const Result r = run(seconds, row.clock, path);
        if (!row.clock) base = r.cpuPerSecond;
        std::printf("%-20s %14ld %16.0f %13.3f%% %16.0f %14ld\n", row.name, r.bytesMoved / seconds,
                    r.cpuPerSecond * 1e6, 100.0 * r.cpuPerSecond, (r.cpuPerSecond - base) * 1e6, r.logBytes / seconds);
    }
    return 0;
}
