// Terminal mode and the data scope under load, with the real pacer and clock: a pty fed as
// fast as its master can write, the simulated loop-back at 9600 8N1 with a steady key
// stream, a pty with a 960 bytes a second peer, and the time from a byte written at the
// master to its being taken. Prints a table; the screen is the console model (no terminal).
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/program.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"
#include "bus/uart_registers.h"

using namespace quintrel;

namespace {

struct BenchEnd {};

// Passes the page, opens the mode, then types a key every `keyEvery` (0: none).
class BenchKeys final : public KeySource {
public:
    BenchKeys(const Clock& clock, bool ascii, Nanos keyEvery) : clock_(clock), every_(keyEvery) {
        script_ = {charKey(' ')};
        script_.push_back(ascii ? functionKey(1) : charKey('x'));  // 'x' waits in the type-ahead
        script_.push_back(functionKey(3));
    }
    bool poll(KeyPress& key) override {
        if (!script_.empty()) {
            // The page takes the first at once; F1 and F3 must come once the traps are armed.
            if (script_.size() < 3 && clock_.now() - last_ < 100 * kMillisecond) return false;
            last_ = clock_.now();
            key = script_.front();
            script_.pop_front();
            return true;
        }
        if (every_ == 0 || clock_.now() - last_ < every_) return false;
        last_ = clock_.now();
        key = charKey(static_cast<std::uint8_t>('a' + typed++ % 26));
        return true;
    }
    void waitForInput() override {}
    // When poll next has a key, for the pacer: the keys come by the clock, not a descriptor.
    std::optional<Nanos> nextKeyAt() const {
        if (!script_.empty()) return script_.size() < 3 ? last_ + 100 * kMillisecond : last_;
        if (every_ == 0) return std::nullopt;
        return last_ + every_;
    }
    long typed = 0;

private:
    const Clock& clock_;
    Nanos every_;
    Nanos last_ = 0;
    std::deque<KeyPress> script_;
};

struct Outcome {
    long taken = 0, sent = 0, offered = 0;
    long left = 0;  // bytes still on their way at the end, taken by drainAfterRun
    double seconds = 0, cpu = 0;
    std::vector<Nanos> latencies;
};

// Runs the program on COM1 = device for `seconds`, counting data-port reads and writes.
Outcome runProgram(PortDevice& device, MonotonicClock& clock, bool ascii, Nanos keyEvery, double seconds,
                   const std::function<void(Nanos)>& onTaken = {}) {
    PortBus bus;
    bus.attach(kCom1Base, &device);
    Ports ports(bus);
    Console console;
    BenchKeys keys(clock, ascii, keyEvery);
    Keyboard keyboard(keys);
    RealPacer pacer(clock);
    bench::PassSteps steps;
    pacer.serve(steps);
    pacer.watchDevice(device.wakeFd(), [&device](bool hangUp) { device.wakeSeen(hangUp); });
    Outcome out;
    const Nanos start = clock.now();
    const double cpu0 = bench::threadCpuSeconds();
    steps.onUpkeep = [&] {
        device.service();
        if (clock.now() - start > static_cast<Nanos>(seconds * 1e9)) throw BenchEnd{};
    };
    const Nanos end = start + static_cast<Nanos>(seconds * 1e9) + 1;
    steps.wakes.push_back([&] { return earlierOf(keys.nextKeyAt(), end); });
    steps.wakes.push_back([&] { return device.nextChangeAt(); });
    steps.counter = [&] { return console.version() + bus.writeCount(); };
    Program program(console, keyboard, ports, pacer);
    // Data bytes only: with the divisor latch open the same port is the divisor's low byte,
    // and a read counts as a byte taken when the line status before it showed one ready.
    bool latchOpen = false, ready = false;
    ports.setObserver([&](const PortAccess& a) {
        if (a.port == kCom1Base + uart::kLineControl && a.write) latchOpen = (a.value & uart::kLcrDlab) != 0;
        if (a.port == kCom1Base + uart::kLineStatus && !a.write) ready = (a.value & uart::kLsrDataReady) != 0;
        if (a.port != kCom1Base || latchOpen) return;
        if (a.write) ++out.sent;
        else if (ready) {
            ready = false;
            ++out.taken;
            if (onTaken) onTaken(clock.now());
        }
    });
    try {
        program.runMainLoop();
    } catch (const BenchEnd&) {
    }
    out.seconds = static_cast<double>(clock.now() - start) / 1e9;
    out.cpu = bench::threadCpuSeconds() - cpu0;
    return out;
}

struct Pty {
    int master = -1;
    std::string name;
    Pty(unsigned baud) {
        const bench::PtyPair pty = bench::openPtyOrExit();
        master = pty.master;
        name = pty.slavePath;
        SerialLine line;
        ttyReadLine(pty.slave, line);
        line.baud = baud;
        ttyWriteLine(pty.slave, line);
        ttyMakeRaw(pty.slave);
        close(pty.slave);
    }
    ~Pty() { close(master); }
};

// Once the run and its sender have stopped: takes what is still on its way to the program
// (in the device, the kernel or on the simulated wire) until none has come for 20 ms, at
// most two seconds, so that "lost" counts only bytes that never arrived.
void drainAfterRun(PortDevice& device, const Clock& clock, Outcome& o) {
    device.writeRegister(uart::kLineControl, device.readRegister(uart::kLineControl) & ~uart::kLcrDlab);
    const Nanos end = clock.now() + 2 * kSecond;
    Nanos lastByte = clock.now();
    while (clock.now() < end && clock.now() - lastByte < 20 * kMillisecond) {
        device.service();
        if (device.readRegister(uart::kLineStatus) & uart::kLsrDataReady) {
            device.readRegister(uart::kData);
            ++o.left;
            lastByte = clock.now();
        }
    }
}

void row(const char* what, const Outcome& o, const char* extra = "") {
    if (o.taken == 0) {  // the keys never opened the mode, or nothing came: no figure to show
        std::fprintf(stderr, "modes_bench: %s: no byte taken\n", what);
        std::exit(1);
    }
    std::printf("%-44s %10.0f %10ld %6.1f%%  %s\n", what, o.taken / o.seconds, o.offered - o.taken - o.left,
                100 * o.cpu / o.seconds, extra);
}

void floodedPty(double seconds) {
    MonotonicClock clock;
    Pty pty(115200);
    SerialUart uart(TtyDevice::open(pty.name), clock);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    // Never blocked in a write: the stop must reach it also when the program reads nothing.
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    std::thread feeder([&] {
        char buf[4096];
        for (std::size_t i = 0; i < sizeof buf; ++i) buf[i] = static_cast<char>(32 + i % 95);
        while (!stop) {
            pollfd pfd{pty.master, POLLOUT, 0};
            if (poll(&pfd, 1, 10) <= 0) continue;
            const ssize_t n = write(pty.master, buf, sizeof buf);
            if (n > 0) written += n;
        }
    });
    Outcome o = runProgram(uart, clock, true, 0, seconds);
    stop = true;
    feeder.join();
    drainAfterRun(uart, clock, o);
    o.offered = written;
    char extra[64];
    std::snprintf(extra, sizeof extra, "(%ld B written by the master)", written.load());
    row("terminal, pty flooded by the master", o, extra);
}

void loopback(bool ascii, double seconds) {
    MonotonicClock clock;
    SimUart uart(clock);
    LoopbackPlug plug;
    uart.connect(&plug);
    // A key every 1.2 ms: just under the 9600 8N1 frame rate of 960 a second.
    Outcome o = runProgram(uart, clock, ascii, Nanos{1'200'000}, seconds);
    drainAfterRun(uart, clock, o);
    o.offered = o.sent;
    row(ascii ? "terminal, sim loop-back 9600, key stream" : "scope, sim loop-back 9600, key stream", o);
}

void slowPeer(bool ascii, double seconds) {
    MonotonicClock clock;
    Pty pty(9600);
    SerialUart uart(TtyDevice::open(pty.name), clock);
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::vector<Nanos> writtenAt;
    writtenAt.reserve(20000);
    std::atomic<bool> started{false};  // data-port reads before it are the start-up read-back
    std::thread peer([&] {
        Nanos next = clock.now() + 300 * kMillisecond;  // after the page and F3
        while (!stop) {
            while (clock.now() < next) usleep(100);
            const char c = 'x';
            writtenAt.push_back(clock.now());
            started = true;
            if (write(pty.master, &c, 1) == 1) ++written;
            next += kSecond / 960;
        }
    });
    std::vector<Nanos> takenAt;
    takenAt.reserve(20000);
    Outcome o = runProgram(uart, clock, ascii, 0, seconds, [&](Nanos t) {
        if (started) takenAt.push_back(t);
    });
    stop = true;
    peer.join();
    drainAfterRun(uart, clock, o);
    o.offered = written;
    std::vector<Nanos> lat;
    for (std::size_t i = 0; i < std::min(takenAt.size(), writtenAt.size()); ++i) lat.push_back(takenAt[i] - writtenAt[i]);
    std::sort(lat.begin(), lat.end());
    char extra[96] = "";
    if (!lat.empty())
        std::snprintf(extra, sizeof extra, "master->taken median %.2f ms, p99 %.2f ms", lat[lat.size() / 2] / 1e6,
                      lat[lat.size() * 99 / 100] / 1e6);
    row(ascii ? "terminal, pty with a 960 B/s peer" : "scope, pty with a 960 B/s peer", o, extra);
}

}  // namespace

int main(int argc, char** argv) {
    // Each case runs this long (the slow-peer cases half as long again).
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::printf("%-44s %10s %10s %7s\n", "case", "taken B/s", "lost", "CPU");
    floodedPty(seconds);
    loopback(true, seconds);
    loopback(false, seconds);
    slowPeer(true, 1.5 * seconds);
    slowPeer(false, 1.5 * seconds);
}
