// The cost of the capture log, and what it keeps.
// First table: both ports at 9600 baud on loop-back plugs, full duplex, each sending and
// receiving a byte whenever it can, polled as the program polls (line status every pass of
// about a millisecond, modem status too). Simulated time runs on a manual clock, one
// millisecond a pass, as fast as the machine goes; the table gives the CPU time each
// simulated second costs without a log and with one (stamps from the manual clock, and from
// the real time of day as in the program), and what the log writes.
// Second table: a pty at 115200 (a rate of the extended table), full duplex in real time: a
// far end that writes at the line's rate and reads all it gets, and a program that reads
// every byte and sends whenever the transmitter is free, with the device taking bytes as
// they come. It counts the bytes moved and those the log holds, which should be all.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "devices/serial_uart.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "observers/capture_log.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"
#include "bus/uart_registers.h"

using namespace quintrel;

namespace {

struct Result {
    double cpuPerSecond;  // CPU seconds per simulated second
    long bytesMoved;
    long logBytes;
};

std::unique_ptr<CaptureLog> openOrExit(const std::string& path, const Clock& stamps) {
    unlink(path.c_str());
    std::string error;
    auto log = CaptureLog::open(path, stamps, error);
    if (!log) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return log;
}

long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long>(in.tellg()) : 0;
}

// Bytes the log holds for one port and direction ("COM1 RX").
long loggedBytes(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    long count = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(27, what.size(), what) != 0) continue;
        std::istringstream fields(line.substr(0, line.find("  \"")));
        std::string token;
        for (int i = 0; i < 4 && fields >> token; ++i) {
        }
        while (fields >> token) count += token.size() == 2;
    }
    return count;
}

// Runs `seconds` of simulated traffic; `stampClock` is null for no log.
Result runSimulated(int seconds, const Clock* stampClock, const std::string& path) {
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
        log = openOrExit(path, *stampClock);
        log->setLineClock(&clock);
        com1.setLineTap(&log->lineTap(0));
        com2.setLineTap(&log->lineTap(1));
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
        if (log) log->tick();
    }
    if (log) log->close();
    const double cpu = bench::cpuSeconds() - before;
    const long logBytes = stampClock ? fileSize(path) : 0;
    if (stampClock) unlink(path.c_str());
    return {cpu / seconds, moved, logBytes};
}

struct PtyResult {
    long farSent = 0, programRead = 0, loggedRx = 0;
    long programSent = 0, farRead = 0, loggedTx = 0;
    double cpuShare = 0;  // of one core, the whole process
};

PtyResult runPty(double seconds, const std::string& path) {
    bench::PtyPair pty = bench::openPtyOrExit();
    SerialLine line;
    ttyReadLine(pty.slave, line);
    line.baud = 115200;
    line.dataBits = 8;
    line.parity = line.twoStopBits = false;
    ttyWriteLine(pty.slave, line);
    MonotonicClock clock;
    WallClock wall;
    SerialUart port(TtyDevice::open(pty.slavePath), clock);
    auto log = openOrExit(path, wall);
    log->setLineClock(&clock);
    port.setLineTap(&log->lineTap(0));

    PtyResult r;
    std::atomic<bool> stop{false};
    std::atomic<long> farSent{0}, farRead{0};
    // The far end: 11520 bytes a second (115200 8N1) in 1 ms slices, and a reader of all.
    std::thread far([&] {
        const Nanos start = clock.now();
        char out[64], in[4096];
        for (int i = 0; i < 64; ++i) out[i] = static_cast<char>(33 + i);
        while (!stop) {
            const long due = static_cast<long>((clock.now() - start) * 11520 / kSecond);
            if (due > farSent) {
                const ssize_t n = write(pty.master, out, static_cast<std::size_t>(std::min<long>(due - farSent, sizeof out)));
                if (n > 0) farSent += n;
            }
            pollfd pfd{pty.master, POLLIN, 0};
            if (poll(&pfd, 1, 1) > 0) {
                const ssize_t n = read(pty.master, in, sizeof in);
                if (n > 0) farRead += n;
            }
        }
    });
    RealPacer pacer(clock);
    // As the program does: a tty found empty is read again once its descriptor says so.
    pacer.watchDevice(port.wakeFd(), [&port](bool hangUp) { port.wakeSeen(hangUp); });
    const double before = bench::cpuSeconds();
    const Nanos started = clock.now();
    const Nanos end = started + static_cast<Nanos>(seconds * kSecond);
    int next = 0;
    while (clock.now() < end) {
        pacer.keepFastTick();
        pacer.waitForNextPass();
        port.service();
        log->tick();
        std::uint8_t lsr;
        while ((lsr = port.readRegister(uart::kLineStatus)) & uart::kLsrDataReady) {
            port.readRegister(uart::kData);
            ++r.programRead;
        }
        if (lsr & uart::kLsrThrEmpty) {
            port.writeRegister(uart::kData, static_cast<std::uint8_t>(32 + next++ % 95));
            ++r.programSent;
        }
    }
    r.cpuShare = (bench::cpuSeconds() - before) / (static_cast<double>(clock.now() - started) / kSecond);
    stop = true;
    far.join();
    // What is still on its way is taken and logged before the counts.
    for (int i = 0; i < 50; ++i) {
        usleep(1000);
        port.service();
        while (port.readRegister(uart::kLineStatus) & uart::kLsrDataReady) {
            port.readRegister(uart::kData);
            ++r.programRead;
        }
    }
    port.setLineTap(nullptr);
    log->close();
    r.farSent = farSent;
    r.farRead = farRead;
    r.loggedRx = loggedBytes(path, "COM1 RX");
    r.loggedTx = loggedBytes(path, "COM1 TX");
    unlink(path.c_str());
    close(pty.master);
    close(pty.slave);
    return r;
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
    std::printf("%d simulated seconds, both ports at 9600 baud on loop-back plugs, full duplex\n", seconds);
    std::printf("%-20s %14s %16s %14s %16s %14s\n", "run", "bytes/s moved", "cpu us per sim s", "core use",
                "log's share us", "log bytes/s");
    double base = 0;
    for (const Row& row : rows) {
        const Result r = runSimulated(seconds, row.clock, path);
        if (!row.clock) base = r.cpuPerSecond;
        std::printf("%-20s %14ld %16.0f %13.3f%% %16.0f %14ld\n", row.name, r.bytesMoved / seconds,
                    r.cpuPerSecond * 1e6, 100.0 * r.cpuPerSecond, (r.cpuPerSecond - base) * 1e6, r.logBytes / seconds);
    }
    const double ptySeconds = std::min(seconds, 10);
    const PtyResult p = runPty(ptySeconds, path);
    std::printf("\n%.0f real seconds, a pty at 115200 8N1, full duplex, every byte read, log on\n", ptySeconds);
    std::printf("%-12s %12s %14s %12s %12s %10s\n", "direction", "bytes sent", "bytes arrived", "in the log",
                "log lost", "core use");
    std::printf("%-12s %12ld %14ld %12ld %12ld %9.2f%%\n", "received", p.farSent, p.programRead, p.loggedRx,
                p.farSent - p.loggedRx, 100.0 * p.cpuShare);
    std::printf("%-12s %12ld %14ld %12ld %12ld %10s\n", "sent", p.programSent, p.farRead, p.loggedTx,
                p.programSent - p.loggedTx, "");
    return 0;
}
