// The test transmitter headless on the real clock and pacer: AUTO INC and AUTO REP at
// 9600, 38400 and 115200 8N1 (or the rates given), on the simulated loop-back plug, a
// simulated echo device and a pty with a reader on its master side. Prints bytes sent per
// second and as a share of the line's rate, bytes read back, bytes lost or out of sequence
// and the CPU share of the program's thread, on an otherwise idle machine and with every
// core kept busy by spinning threads (the goals: none lost on the simulated lines, the line
// kept full at every rate).
//   monitor_bench [SECONDS] [idle|busy|both] [RATE,RATE,...]
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/program.h"
#include "devices/sim_lines.h"
#include "devices/sim_peers.h"
#include "devices/sim_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"
#include "bus/uart_registers.h"

using namespace quintrel;

namespace {

struct Stop {};

// Gives its keys once the main menu's traps are armed (from the first loop pass on), one a
// pass, as a typist would: a trap remembers one press at a time.
class MenuKeys final : public KeySource {
public:
    MenuKeys(const RealPacer& pacer, std::vector<KeyPress> keys) : pacer_(pacer), keys_(keys.begin(), keys.end()) {}
    bool poll(KeyPress& key) override {
        if (!introPassed_) {  // any key ends the introduction page
            introPassed_ = true;
            key = charKey(' ');
            return true;
        }
        if (pacer_.passes() <= lastPass_ || keys_.empty()) return false;
        lastPass_ = pacer_.passes();
        key = keys_.front();
        keys_.pop_front();
        return true;
    }
    void waitForInput() override { throw Stop{}; }

private:
    const RealPacer& pacer_;
    std::deque<KeyPress> keys_;
    long lastPass_ = 0;
    bool introPassed_ = false;

public:
    bool keysLeft() const { return !keys_.empty(); }
};

// Follows a byte stream and counts what breaks the expected sequence.
class SequenceCheck {
public:
    explicit SequenceCheck(bool incrementing) : incrementing_(incrementing) {}
    void take(int byte) {
        ++count;
        if (previous_ >= 0) {
            const int expected = incrementing_ ? (previous_ >= 126 ? 32 : previous_ + 1) : previous_;
            if (byte != expected) ++outOfSequence;
        }
        previous_ = byte;
    }
    long count = 0;
    long outOfSequence = 0;

private:
    bool incrementing_;
    int previous_ = -1;
};

struct Row {
    long sent = 0;  // within the measured span
    long sentInAll = 0;
    long readBack = 0;
    long outOfSequence = 0;
    double seconds = 0;
    double cpu = 0;
};

// Runs the program with COM1 on `device` and the test mode chosen by the keys; counts the
// bytes it writes to COM1's data port.
Row runProgram(PortDevice& device, const MonotonicClock& clock, bool autoInc, double seconds, unsigned baud) {
    // The chip starts at the rate measured, as a port given `@RATE` does.
    const int divisor = static_cast<int>(115200 / baud);
    const std::uint8_t lcr = device.readRegister(uart::kLineControl);
    device.writeRegister(uart::kLineControl, lcr | uart::kLcrDlab);
    device.writeRegister(uart::kData, static_cast<std::uint8_t>(divisor & 0xFF));
    device.writeRegister(uart::kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    device.writeRegister(uart::kLineControl, lcr);
    PortBus bus;
    SimUart com2(clock);
    bus.attach(kCom1Base, &device);
    bus.attach(kCom2Base, &com2);
    Ports ports(bus);
    Console console;
    RealPacer pacer(clock);
    bench::PassSteps steps;
    pacer.serve(steps);
    // Up twice reaches TEST; Right twice gives AUTO INC, Left once AUTO REP.
    std::vector<KeyPress> keys = {scanKey(scan::kUp), scanKey(scan::kUp)};
    if (autoInc) keys.insert(keys.end(), {scanKey(scan::kRight), scanKey(scan::kRight)});
    else keys.push_back(scanKey(scan::kLeft));
    MenuKeys source(pacer, keys);
    Keyboard keyboard(source);
    Row row;
    bool started = false;
    Nanos start = 0, end = 0;
    double cpuStart = 0;
    ports.setObserver([&](const PortAccess& a) {
        if (a.port != kCom1Base || !a.write) return;
        ++row.sentInAll;
        if (started) ++row.sent;
    });
    // While keys are still to come the pacer takes the next pass on its short tick.
    steps.wakes.push_back([&]() -> std::optional<Nanos> {
        if (source.keysLeft()) return clock.now();
        return std::nullopt;
    });
    steps.onUpkeep = [&] {
        if (!started && pacer.passes() > 10) {
            started = true;
            start = clock.now();
            end = start + static_cast<Nanos>(seconds * kSecond);
            cpuStart = bench::threadCpuSeconds();
        }
        if (started && clock.now() >= end) throw Stop{};
        for (PortDevice* d : bus.devices()) d->service();
    };
    // The keys come a pass each, by no descriptor: short ticks until the span starts.
    steps.wakes.push_back([&]() -> std::optional<Nanos> { return started ? end : clock.now(); });
    for (PortDevice* d : bus.devices()) steps.wakes.push_back([d] { return d->nextChangeAt(); });
    steps.counter = [&] { return console.version() + bus.writeCount(); };
    Program program(console, keyboard, ports, pacer);
    try {
        program.runMainLoop();
    } catch (const Stop&) {
    }
    row.seconds = static_cast<double>(clock.now() - start) / kSecond;
    row.cpu = bench::threadCpuSeconds() - cpuStart;
    return row;
}

// COM1 a simulated UART with `line` at its connector.
Row onSimLine(SimLine& line, bool autoInc, double seconds, unsigned baud) {
    MonotonicClock clock;
    SimUart com1(clock);
    com1.connect(&line);
    SequenceCheck check(autoInc);
    // The program's own reads of the data port are what comes back over the plug.
    struct Tap final : PortDevice {
        Tap(SimUart& u, SequenceCheck& c) : uart(u), check(c) {}
        std::uint8_t readRegister(int offset) override {
            const bool data = offset == uart::kData && (uart.readRegister(uart::kLineControl) & uart::kLcrDlab) == 0;
            const std::uint8_t v = uart.readRegister(offset);
            if (data) check.take(v);
            return v;
        }
        void writeRegister(int offset, std::uint8_t value) override { uart.writeRegister(offset, value); }
        std::string describe() const override { return uart.describe(); }
        void reset() override { uart.reset(); }
        void service() override { uart.service(); }
        std::optional<Nanos> nextChangeAt() const override { return uart.nextChangeAt(); }
        std::optional<Nanos> transmitterFreeAt() const override { return uart.transmitterFreeAt(); }
        SimUart& uart;
        SequenceCheck& check;
    } tap(com1, check);
    Row row = runProgram(tap, clock, autoInc, seconds, baud);
    row.readBack = check.count;
    row.outOfSequence = check.outOfSequence;
    return row;
}

Row onPty(bool autoInc, double seconds, unsigned baud) {
    const auto [master, slave, name] = bench::openPtyAt9600(baud);
    MonotonicClock clock;
    SerialUart uart(TtyDevice::open(name), clock);
    SequenceCheck check(autoInc);
    std::atomic<bool> stop{false};
    std::thread reader([&, master = master] {  // by copy: clang takes no structured binding into a lambda
        unsigned char buf[512];
        while (!stop) {
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            const ssize_t n = read(master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) check.take(buf[i]);
        }
    });
    Row row = runProgram(uart, clock, autoInc, seconds, baud);
    usleep(100'000);
    stop = true;
    reader.join();
    close(master);
    close(slave);
    row.readBack = check.count;
    row.outOfSequence = check.outOfSequence;
    return row;
}

void print(const char* device, unsigned baud, const char* mode, const char* load, const Row& r) {
    const double rate = r.sent / r.seconds;
    const long lost = r.sentInAll - r.readBack;
    std::printf("%-10s %7u %-9s %-6s %8ld %9.1f %7.1f%% %9ld %6ld %6ld %7.2f%%\n", device, baud, mode, load, r.sent,
                rate, 100.0 * rate / (baud / 10.0), r.readBack, lost, r.outOfSequence, 100.0 * r.cpu / r.seconds);
}

// The rates of a comma-separated list, each one a divisor of 115200 gives.
std::vector<unsigned> ratesOf(const char* text) {
    std::vector<unsigned> rates;
    for (const char* at = text; *at;) {
        char* end = nullptr;
        const unsigned long rate = std::strtoul(at, &end, 10);
        if (end == at || rate == 0 || rate > 115200 || 115200 % rate != 0) {
            std::fprintf(stderr, "monitor_bench: not a rate of the chip: %s\n", at);
            std::exit(2);
        }
        rates.push_back(static_cast<unsigned>(rate));
        at = *end == ',' ? end + 1 : end;
    }
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string loads = argc > 2 ? argv[2] : "both";
    const std::vector<unsigned> rates = ratesOf(argc > 3 ? argv[3] : "9600,38400,115200");
    std::printf("%-10s %7s %-9s %-6s %8s %9s %8s %9s %6s %6s %8s\n", "device", "baud", "mode", "load", "sent",
                "sent/s", "of line", "all back", "lost", "order", "cpu");
    for (bool loaded : {false, true}) {
        if (loads != "both" && loads != (loaded ? "busy" : "idle")) continue;
        std::atomic<bool> spin{loaded};
        std::vector<std::thread> spinners;
        if (loaded)
            for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
                spinners.emplace_back([&] {
                    while (spin) {
                    }
                });
        const char* load = loaded ? "busy" : "idle";
        for (unsigned baud : rates) {
            for (bool autoInc : {true, false}) {
                const char* mode = autoInc ? "AUTO INC" : "AUTO REP";
                LoopbackPlug plug;
                print("loop-back", baud, mode, load, onSimLine(plug, autoInc, seconds, baud));
                SimEcho echo(PeerSettings{static_cast<int>(baud), 0x03});
                print("sim:echo", baud, mode, load, onSimLine(echo, autoInc, seconds, baud));
                print("pty", baud, mode, load, onPty(autoInc, seconds, baud));
            }
        }
        spin = false;
        for (auto& t : spinners) t.join();
    }
    std::printf("sent: bytes in the measured span; all back: every byte that came back or reached the master; lost = all sent - all back (the frames under way at the end count as lost); order = bytes out of sequence\n");
    return 0;
}
