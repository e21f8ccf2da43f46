// The transmitter pace of a network port: an AUTO INC-like sender (an incrementing byte
// whenever THRE is set, one check per paced 1 ms loop pass, as the program's test
// transmitter does) over RFC 2217 through ser2net to a pty at 9600 8N1. Prints the bytes a
// second that reach the pty, the error against the line rate, and the bytes lost (sent but
// not arrived, or arrived out of order). The last rows hold the port against hostile servers
// that flood option changes or modem-state notifications and never read: the connections
// they took, the program side's CPU share (goal: a few percent, the reading bounded by
// passes) and its memory after them (goal: under 8 MB).
//   rfc2217_bench [SECONDS] [hostile]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "devices/rfc2217_device.h"
#include "devices/serial_uart.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"
#include "bus/uart_registers.h"
#include "../tests/support/network_servers.h"

using namespace quintrel;

namespace {

struct Result {
    long passes, sent, arrived, lost;
    double seconds, rate;
};

Result run(bool paced, double seconds) {
    test::Ser2net server("telnet(rfc2217)", "9600n81");
    if (!server.started()) {
        std::fprintf(stderr, "ser2net did not start\n");
        std::exit(1);
    }
    MonotonicClock clock;
    SerialUart uart(Rfc2217Device::open(*parseEndpoint(server.endpoint())), clock);

    std::atomic<bool> stop{false};
    std::atomic<long> received{0}, lost{0};
    std::atomic<Nanos> first{0}, last{0};
    std::thread reader([&] {
        std::uint8_t buf[256];
        std::uint8_t expected = 0;
        while (!stop) {
            pollfd pfd{server.master(), POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            const ssize_t n = read(server.master(), buf, sizeof buf);
            if (n <= 0) continue;
            if (received == 0) first = clock.now();
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != expected) lost += static_cast<std::uint8_t>(buf[i] - expected);
                expected = static_cast<std::uint8_t>(buf[i] + 1);
            }
            received += n;
            last = clock.now();
        }
    });

    RealPacer pacer(clock);
    // The transmitter keeps the pacer on its short tick while it sends; without that the
    // pacer, watching nothing here, would sleep for good.
    const auto nextPass = [&] {
        pacer.keepFastTick();
        pacer.waitForNextPass();
    };
    long sent = 0, passes = 0;
    std::uint8_t next = 0;
    const Nanos end = clock.now() + static_cast<Nanos>(seconds * kSecond);
    while (clock.now() < end) {
        if (paced) nextPass();
        ++passes;
        uart.service();
        if (uart.readRegister(uart::kLineStatus) & uart::kLsrThrEmpty) {
            uart.writeRegister(uart::kData, next++);
            ++sent;
        }
    }
    // Let the last bytes out and arrive, for at most two seconds.
    const Nanos drainEnd = clock.now() + 2 * kSecond;
    while (clock.now() < drainEnd && received < sent) {
        nextPass();
        uart.service();
    }
    stop = true;
    reader.join();
    const double span = static_cast<double>(last - first) / kSecond;
    // Bytes after the first one over the time between the first and the last arrival.
    return {passes, sent, received.load(), sent - received + lost, span, span > 0 ? (received - 1) / span : 0};
}

// Resident and peak resident memory of the process, in kB, from /proc/self/status.
std::pair<long, long> residentKb() {
    long rss = 0, peak = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            std::sscanf(line, "VmRSS: %ld", &rss);
            std::sscanf(line, "VmHWM: %ld", &peak);
        }
        std::fclose(f);
    }
    return {rss, peak};
}

// CPU time of the calling thread (not the server's), in seconds.
double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The port read once a millisecond, as the main screen reads the modem status, while the
// server floods; each lost connection is taken up again at the retry interval. The CPU
// share is the program side's alone.
void hostileServerRow(double seconds, test::OptionFloodServer::Flood kind) {
    test::OptionFloodServer server(kind);
    MonotonicClock clock;
    SerialUart uart(Rfc2217Device::open(*parseEndpoint(server.endpoint())), clock);
    server.startFlood();
    long losses = 0;
    bool wasLost = false;
    const double cpuBefore = threadCpuSeconds();
    const Nanos start = clock.now();
    const Nanos end = start + static_cast<Nanos>(seconds * kSecond);
    while (clock.now() < end) {
        uart.service();
        uart.readRegister(uart::kModemStatus);
        if (uart.lost() && !wasLost) ++losses;
        wasLost = uart.lost();
        usleep(1000);
    }
    const double cpu = 100.0 * (threadCpuSeconds() - cpuBefore) / (static_cast<double>(clock.now() - start) / kSecond);
    const auto [rss, peak] = residentKb();
    std::printf("%-40s %8.1f s %6ld connections %6ld losses %6.1f%% CPU %8.1f MB resident %8.1f MB peak\n",
                kind == test::OptionFloodServer::Flood::optionTurns ? "hostile server: option floods, no reads"
                                                                    : "hostile server: modem-state floods",
                seconds, server.connections(), losses, cpu, rss / 1024.0, peak / 1024.0);
}

void hostileServerRows(double seconds) {
    hostileServerRow(seconds, test::OptionFloodServer::Flood::optionTurns);
    hostileServerRow(seconds, test::OptionFloodServer::Flood::modemStates);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    if (argc > 2 && std::string(argv[2]) == "hostile") {  // rfc2217_bench SECONDS hostile: that row alone
        hostileServerRows(seconds);
        return 0;
    }
    std::printf("%-40s %9s %8s %8s %8s %9s %8s %5s\n", "rfc2217 via ser2net to a pty, 9600 8N1", "passes/s", "sent",
                "arrived", "seconds", "bytes/s", "error", "lost");
    for (bool paced : {true, false}) {
        const Result r = run(paced, seconds);
        if (r.arrived == 0) {
            std::fprintf(stderr, "rfc2217_bench: no byte reached the pty\n");
            return 1;
        }
        std::printf("%-40s %9.1f %8ld %8ld %8.3f %9.1f %7.2f%% %5ld\n",
                    paced ? "one THRE check per 1 ms pass" : "THRE polled without pause",
                    paced ? r.passes / seconds : 0.0, r.sent, r.arrived, r.seconds, r.rate,
                    100.0 * (r.rate - 960.0) / 960.0, r.lost);
    }
    hostileServerRows(seconds);
    return 0;
}
