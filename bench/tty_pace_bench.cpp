// The transmitter pace of a serial device shown as an 8250: a sender that writes one byte
// whenever THRE is set, at 9600 8N1 on a pty, once per paced loop pass (as the program's
// test transmitter does) and polling as fast as it can. Prints bytes per second seen at
// the far end and the error against the line rate.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench_support.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "devices/serial_uart.h"
#include "bus/uart_registers.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"

using namespace quintrel;

namespace {

struct Result {
    long bytes;
    double seconds;
};

Result run(bool paced, double seconds) {
    const auto [master, slave, name] = bench::openPtyAt9600();
    MonotonicClock clock;
    SerialUart uart(TtyDevice::open(name), clock);

    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::atomic<Nanos> first{0}, last{0};
    std::thread reader([&, master = master] {  // by copy: clang takes no structured binding into a lambda
        char buf[256];
        while (!stop) {
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) continue;
            if (received == 0) first = clock.now();
            received += n;
            last = clock.now();
        }
    });

    RealPacer pacer(clock);
    const Nanos end = clock.now() + static_cast<Nanos>(seconds * kSecond);
    while (clock.now() < end) {
        if (paced) {
            pacer.keepFastTick();
            pacer.waitForNextPass();
        }
        if (uart.readRegister(uart::kLineStatus) & uart::kLsrThrEmpty) uart.writeRegister(uart::kData, 'U');
    }
    usleep(50'000);
    stop = true;
    reader.join();
    close(master);
    close(slave);
    // Bytes after the first one over the time between the first and the last arrival.
    return {received - 1, static_cast<double>(last - first) / kSecond};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    std::printf("%-34s %8s %8s %10s %8s\n", "sender (9600 8N1, pty)", "bytes", "seconds", "bytes/s", "error");
    for (bool paced : {true, false}) {
        const Result r = run(paced, seconds);
        const double rate = r.bytes / r.seconds;
        std::printf("%-34s %8ld %8.3f %10.1f %7.2f%%\n", paced ? "one THRE check per 1 ms pass" : "THRE polled without pause",
                    r.bytes, r.seconds, rate, 100.0 * (rate - 960.0) / 960.0);
    }
    return 0;
}
