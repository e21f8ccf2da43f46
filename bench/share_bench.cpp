// A shared port under load, with the whole program in terminal mode on the real pacer and
// clock and a pty at 115200 8N1 (11,520 bytes a second): bytes a second from a client to
// the line, from the line to 1, 10 and 50 clients, with the program's CPU; then the
// memory with a client that never reads and one that floods. Prints a table.
// Usage: share_bench SECONDS [client|clients|stalled]   (each row's length; one kind of row)
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/program.h"
#include "devices/serial_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "pacing/clock.h"
#include "pacing/real_pacer.h"
#include "share/shared_port.h"

using namespace quintrel;

namespace {

constexpr double kLineRate = 11520;  // bytes a second at 115200 8N1
struct BenchEnd {};

// Passes the introduction page and opens terminal mode in ASCII, one key every 100 ms.
class OpeningKeys final : public KeySource {
public:
    explicit OpeningKeys(const Clock& clock) : clock_(clock) {}
    bool poll(KeyPress& key) override {
        if (script_.empty() || clock_.now() - last_ < 100 * kMillisecond) return false;
        last_ = clock_.now();
        key = script_.front();
        script_.pop_front();
        return true;
    }
    void waitForInput() override {}
    std::optional<Nanos> nextKeyAt() const {
        if (script_.empty()) return std::nullopt;
        return last_ + 100 * kMillisecond;
    }
    bool done() const { return script_.empty(); }

private:
    const Clock& clock_;
    Nanos last_ = 0;
    std::deque<KeyPress> script_{charKey(' '), functionKey(1), functionKey(3)};
};

// The process's resident memory now ("VmRSS:") or at its peak ("VmHWM:"), in KiB.
long memoryKib(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, length) == 0) kib = std::atol(line + length);
    std::fclose(f);
    return kib;
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("share_bench: connect");
        std::exit(1);
    }
    return fd;
}

// One run of the program on a pty at 115200 with COM1 shared at a UNIX socket, its clock
// the pass clock as in the program; the
// scenario's threads start once terminal mode is open and are stopped at the end.
struct Run {
    MonotonicClock real;  // for the threads beside the program
    PassClock clock{real};  // the program's and the device's, set once a pass as in the program
    int master = -1;
    std::string path;
    std::unique_ptr<SerialUart> uart;
    std::unique_ptr<SharedPort> share;
    std::vector<std::string> notes;
    std::atomic<bool> inMode{false}, stop{false};
    double seconds = 0, cpu = 0;
    std::size_t mostWaiting = 0;  // clients' bytes waiting for the line, at the most

    Run() {
        const bench::PtyPair pty = bench::openPtyAt9600(115200);
        ttyMakeRaw(pty.slave);
        master = pty.master;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        uart = std::make_unique<SerialUart>(TtyDevice::open(pty.slavePath), clock);
        close(pty.slave);
        char dir[] = "/tmp/quintrel-share-bench-XXXXXX";
        if (!mkdtemp(dir)) std::exit(1);
        path = std::string(dir) + "/com1.sock";
        std::string error;
        share = std::make_unique<SharedPort>(*parseShareAddress("unix:" + path, error), "COM1",
                                             [this](const std::string& t) { notes.push_back(t); });
    }
    ~Run() {
        share.reset();
        rmdir(path.substr(0, path.rfind('/')).c_str());
        close(master);
    }
    // Runs the program for `length` seconds of terminal mode.
    void program(double length) {
        PortBus bus;
        bus.attach(kCom1Base, uart.get());
        bus.addLineTap(kCom1Base, share.get());
        Ports ports(bus);
        ports.setLineSource(kCom1Base, share.get());
        Console console;
        OpeningKeys keys(clock);
        Keyboard keyboard(keys);
        RealPacer pacer(real);
        struct Steps final : PassClient {
            PassClock& clock;
            bench::PassSteps& inner;
            Steps(PassClock& c, bench::PassSteps& i) : clock(c), inner(i) {}
            void passStarts(Nanos now) override { clock.set(now); }
            void upkeep() override { inner.upkeep(); }
            std::optional<Nanos> nextWakeAt() override { return inner.nextWakeAt(); }
            std::uint64_t activity() override { return inner.activity(); }
        };
        bench::PassSteps steps;
        Steps client(clock, steps);
        pacer.serve(client);
        pacer.watchDevice(uart->wakeFd(), [this](bool hangUp) { uart->wakeSeen(hangUp); });
        pacer.watchInput(share->wakeFd(), [this] { share->service(); });
        Nanos start = 0;
        double cpu0 = 0;
        steps.onUpkeep = [&] {
            uart->service();
            share->upkeep();
            mostWaiting = std::max(mostWaiting, share->waitingBytes());
            if (!inMode && keys.done()) {
                inMode = true;
                start = clock.now();
                cpu0 = bench::threadCpuSeconds();
            }
            if (inMode && clock.now() - start > static_cast<Nanos>(length * kSecond)) throw BenchEnd{};
        };
        steps.wakes.push_back([&] { return keys.nextKeyAt(); });
        steps.wakes.push_back([&] { return uart->nextChangeAt(); });
        steps.wakes.push_back([&]() -> std::optional<Nanos> {
            return inMode ? std::optional<Nanos>(start + static_cast<Nanos>(length * kSecond) + 1) : std::nullopt;
        });
        steps.counter = [&] { return console.version() + bus.writeCount(); };
        ProgramSettings settings;
        settings.extendedRates = true;  // 115200 is in the table
        Program p(console, keyboard, ports, pacer, settings);
        try {
            p.runMainLoop();
        } catch (const BenchEnd&) {
        }
        seconds = static_cast<double>(clock.now() - start) / 1e9;
        cpu = bench::threadCpuSeconds() - cpu0;
        stop = true;
        ports.setLineSource(kCom1Base, nullptr);
        bus.removeLineTap(kCom1Base, share.get());
    }
};

void waitFor(const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Reads what comes on `fd` until the run stops, counting it.
void countReads(Run& run, int fd, std::atomic<long>& count) {
    char buffer[16384];
    while (!run.stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) count += n;
        if (n == 0) return;
    }
}

void header() {
    std::printf("%-46s %12s %8s %8s  %s\n", "share at 115200 8N1 on a pty", "bytes/s", "of line", "CPU", "notes");
}

// A client that writes as fast as its socket takes: the line's pace at the far end.
void clientToLine(double seconds) {
    Run run;
    std::atomic<long> atFarEnd{0}, written{0};
    std::thread client([&] {
        waitFor(run.inMode);
        const int fd = connectTo(run.path);
        char buffer[4096];
        for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<char>(32 + i % 95);
        while (!run.stop) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = send(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) written += n;
        }
        close(fd);
    });
    std::thread farEnd([&] { countReads(run, run.master, atFarEnd); });
    run.program(seconds);
    client.join();
    farEnd.join();
    const double rate = atFarEnd / run.seconds;
    char notes[128];
    std::snprintf(notes, sizeof notes, "a flood: %ld B written, at most %zu B waiting here", written.load(), run.mostWaiting);
    std::printf("%-46s %12.0f %7.1f%% %7.2f%%  %s\n", "client -> line", rate, 100 * rate / kLineRate, 100 * run.cpu / run.seconds, notes);
}

// The far end sends at the line's rate; every client counts what it gets.
void lineToClients(int count, double seconds) {
    Run run;
    std::vector<std::unique_ptr<std::atomic<long>>> got;
    std::vector<std::thread> clients;
    std::atomic<int> connected{0};
    for (int i = 0; i < count; ++i) {
        got.push_back(std::make_unique<std::atomic<long>>(0));
        clients.emplace_back([&, i] {
            waitFor(run.inMode);
            const int fd = connectTo(run.path);
            ++connected;
            countReads(run, fd, *got[i]);
            close(fd);
        });
    }
    std::atomic<long> sent{0};
    std::thread farEnd([&] {
        waitFor(run.inMode);
        while (connected < count && !run.stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        char buffer[128];
        for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<char>(32 + i % 95);
        const Nanos start = run.real.now();
        while (!run.stop) {  // a slice every ~11 ms: the line's rate
            const long due = static_cast<long>((run.real.now() - start) / 1e9 * kLineRate);
            if (due - sent >= static_cast<long>(sizeof buffer)) {
                const ssize_t n = write(run.master, buffer, sizeof buffer);
                if (n > 0) sent += n;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    });
    run.program(seconds);
    farEnd.join();
    for (auto& t : clients) t.join();
    long least = sent;
    for (auto& g : got) least = std::min(least, g->load());
    const double rate = least / run.seconds;
    char what[64], notes[128];
    std::snprintf(what, sizeof what, "line -> %d client%s (the slowest)", count, count == 1 ? "" : "s");
    std::snprintf(notes, sizeof notes, "%ld B sent, the slowest got %ld", sent.load(), least);
    std::printf("%-46s %12.0f %7.1f%% %7.2f%%  %s\n", what, rate, 100 * rate / kLineRate, 100 * run.cpu / run.seconds, notes);
}

// A client that never reads beside one that does, the far end flooding as fast as the pty
// takes it (far past the line's rate, so that the stalled client's queue fills at once): the
// stalled one is dropped, the memory stays bounded.
void stalledClient(double seconds) {
    Run run;
    const long rssBefore = memoryKib("VmRSS:");
    std::atomic<long> got{0}, sent{0};
    std::atomic<bool> bothIn{false};
    int stalled = -1;
    std::thread reader([&] {
        waitFor(run.inMode);
        stalled = connectTo(run.path);
        const int fd = connectTo(run.path);
        bothIn = true;
        countReads(run, fd, got);
        close(fd);
    });
    std::thread farEnd([&] {
        waitFor(bothIn);
        char buffer[4096];
        std::memset(buffer, 'x', sizeof buffer);
        while (!run.stop) {
            pollfd p{run.master, POLLOUT, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = write(run.master, buffer, sizeof buffer);
            if (n > 0) sent += n;
        }
    });
    run.program(seconds);
    farEnd.join();
    reader.join();
    const long rssAfter = memoryKib("VmRSS:"), peak = memoryKib("VmHWM:");
    const bool dropped = std::any_of(run.notes.begin(), run.notes.end(), [](const std::string& n) { return n.find("dropped") != std::string::npos; });
    char notes[200];
    std::snprintf(notes, sizeof notes, "stalled client %s; RSS %ld -> %ld KiB (peak %ld); %ld B sent, the reader got %ld",
                  dropped ? "dropped" : "NOT dropped", rssBefore, rssAfter, peak, sent.load(), got.load());
    std::printf("%-46s %12.0f %8s %7.2f%%  %s\n", "pty flooded, no pace; one client stalled", got / run.seconds, "-",
                100 * run.cpu / run.seconds, notes);
    if (stalled >= 0) close(stalled);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string only = argc > 2 ? argv[2] : "";
    if (seconds <= 0 || (only != "" && only != "client" && only != "clients" && only != "stalled")) {
        std::fprintf(stderr, "usage: share_bench SECONDS [client|clients|stalled]\n");
        return 2;
    }
    header();
    if (only == "" || only == "client") clientToLine(seconds);
    if (only == "" || only == "clients")
        for (int count : {1, 10, 50}) lineToClients(count, seconds);
    if (only == "" || only == "stalled") stalledClient(seconds);
    return 0;
}
