#pragma once
// A whole program on a real pty, COM1 bound to its slave at a fast line, with lrzsz's
// programs started on the master side as the far end. Passes run on the real clock; the
// run ends when the test's condition holds, or fails after a generous bound.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/program.h"
#include "devices/serial_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_termios.h"
#include "pacing/clock.h"
#include "terminal/vt_screen.h"
#include "support/peer_pty.h"
#include "support/scenario.h"

namespace quintrel::test {

// Passes on the real clock: the device's descriptor and the program's wake time decide
// when the next comes, as with the real pacer, on the short tick at the latest.
class RealTimePacer final : public Pacer {
public:
    RealTimePacer(const MonotonicClock& real, PassClock& clock) : real_(real), clock_(clock) {}
    void watch(PortDevice* device) { device_ = device; }
    void waitForNextPass() override {
        const Nanos now = real_.now();
        Nanos until = now + kMillisecond;
        if (hurry_ || (passBy_ && *passBy_ <= now)) until = now;
        else if (passBy_ && *passBy_ < until) until = *passBy_;
        hurry_ = false;
        passBy_.reset();
        pollfd pfd{device_ ? device_->wakeFd() : -1, POLLIN | POLLPRI, 0};
        const Nanos wait = until - now;
        timespec ts{static_cast<time_t>(wait / kSecond), static_cast<long>(wait % kSecond)};
        if (::ppoll(&pfd, pfd.fd >= 0 ? 1 : 0, &ts, nullptr) > 0 && device_)
            device_->wakeSeen((pfd.revents & (POLLHUP | POLLERR)) != 0);
        if (device_) device_->service();
        clock_.set(real_.now());
        ++passes_;
        if (stop && stop()) throw ScenarioEnd{};
        if (clock_.now() > deadline) {
            timedOut = true;
            throw ScenarioEnd{};
        }
    }
    void hurryNextPass() override { hurry_ = true; }
    void passBy(Nanos at) override { passBy_ = earlierOf(passBy_, at); }

    std::function<bool()> stop;
    Nanos deadline = 0;
    bool timedOut = false;

private:
    const MonotonicClock& real_;
    PassClock& clock_;
    PortDevice* device_ = nullptr;
    bool hurry_ = false;
    std::optional<Nanos> passBy_;
    long passes_ = 0;
};

// The cable from the pty's master to the far program: what one end reads the other
// writes, each way with a buffer of its own; a side with bytes still to write is not read
// meanwhile. The far program is on a socket rather than a tty of its own: a tty that it
// flushes as it ends (lrzsz does) would throw away its last bytes before the cable read
// them, which no serial line does. An end that has closed takes nothing any more: what
// comes for it goes nowhere, as on a cable with nobody at its end.
class PtyCable {
public:
    PtyCable(int master, int far) : fds_{master, far} {
        ::pipe2(stop_, O_CLOEXEC);
        for (int fd : fds_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~PtyCable() {
        [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

private:
    void run() {
        std::array<std::string, 2> pending;  // read from fds_[i], to be written to the other
        std::array<bool, 2> closed{false, false};
        for (;;) {
            pollfd pfds[3] = {{stop_[0], POLLIN, 0}};
            for (int i = 0; i < 2; ++i) {
                short events = pending[i].empty() && !closed[i] ? POLLIN : 0;
                if (!pending[1 - i].empty()) events |= POLLOUT;
                pfds[i + 1] = {closed[i] && pending[1 - i].empty() ? -1 : fds_[i], events, 0};
            }
            if (::poll(pfds, 3, -1) < 0) continue;
            if (pfds[0].revents) return;
            for (int i = 0; i < 2; ++i) {
                const short got = pfds[i + 1].revents;
                if (pending[i].empty() && (got & (POLLIN | POLLHUP))) {
                    char buffer[4096];
                    const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
                    if (n > 0) pending[i].assign(buffer, static_cast<std::size_t>(n));
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed[i] = true;
                }
                if (!pending[1 - i].empty() && (got & POLLOUT)) {
                    const ssize_t n = ::write(fds_[i], pending[1 - i].data(), pending[1 - i].size());
                    if (n > 0) pending[1 - i].erase(0, static_cast<std::size_t>(n));
                }
                if (closed[i]) pending[1 - i].clear();
            }
        }
    }
    std::array<int, 2> fds_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

struct TransferRig {
    static constexpr unsigned kFastLine = 10'000'000;  // a byte's frame is a microsecond

    peer::Pty pty;
    int farSocket[2] = {-1, -1};  // the cable's end and the far program's
    std::unique_ptr<PtyCable> cable;
    MonotonicClock real;
    PassClock clock{real};
    std::unique_ptr<SerialUart> uart;
    PortBus bus;
    Ports ports{bus};
    Console console;
    ScriptedKeys keys;
    Keyboard keyboard{keys};
    RealTimePacer pacer{real, clock};
    VtScreen vt;  // the VT console's screen, 80x25
    std::unique_ptr<Program> program;
    std::filesystem::path dir;  // ours: "near" and "far" below it
    pid_t far = -1;

    // COM1 on a pty of the rig's own, at a fast line unless a rate is given.
    explicit TransferRig(ProgramSettings settings = {}, unsigned rate = kFastLine) {
        peer::openRawPty(pty, [rate](int slave) {
            SerialLine line;
            line.baud = rate;
            return ttyWriteLine(slave, line);
        });
        // The far programs and the children hold none of the pty's ends.
        ::fcntl(pty.master, F_SETFD, FD_CLOEXEC);
        ::fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
        begin(std::move(settings), TtyDevice::open(pty.slavePath), pty.master);
    }
    // COM1 on a network port whose far end is `lineEnd` (the pty behind a server).
    TransferRig(ProgramSettings settings, std::unique_ptr<SerialBackend> device, int lineEnd) {
        begin(std::move(settings), std::move(device), lineEnd);
    }
    void begin(ProgramSettings settings, std::unique_ptr<SerialBackend> device, int lineEnd) {
        ::signal(SIGPIPE, SIG_IGN);  // as the program has it
        char tmpl[] = "/tmp/quintrel-transfer-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::create_directory(dir / "near");
        std::filesystem::create_directory(dir / "far");
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, farSocket);
        cable = std::make_unique<PtyCable>(lineEnd, farSocket[0]);
        uart = std::make_unique<SerialUart>(std::move(device), clock);
        bus.attach(kCom1Base, uart.get());
        pacer.watch(uart.get());
        program = std::make_unique<Program>(console, keyboard, ports, pacer, std::move(settings));
        program->setClock(clock);
        vt.setHostSize(25, 80);
        program->setVtScreen(&vt);
    }
    // The text of the VT console's far-side screen, row by row.
    std::string vtText() const {
        std::string all;
        for (int r = 0; r < vt.rows(); ++r) {
            for (int c = 0; c < vt.cols(); ++c) {
                const char32_t ch = vt.cell(r, c).ch;
                all += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ';
            }
            all += '\n';
        }
        return all;
    }
    std::string overlayText() const {
        std::string all;
        for (const std::string& line : vt.overlay()) all += line + "\n";
        return all;
    }
    ~TransferRig() {
        program.reset();
        stopFar();
        cable.reset();
        uart.reset();
        for (int fd : {pty.master, pty.slave, farSocket[0], farSocket[1]})
            if (fd >= 0) ::close(fd);
        std::filesystem::remove_all(dir);
    }

    // The far end: `argv` on the cable's far end, in dir/far. Only it holds that end
    // from then on, so that its ending is the cable's.
    void startFar(const std::vector<std::string>& argv) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, farSocket[1], 0);
        posix_spawn_file_actions_adddup2(&actions, farSocket[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string farDir = (dir / "far").string();
        posix_spawn_file_actions_addchdir_np(&actions, farDir.c_str());
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawnp(&far, args[0], &actions, nullptr, args.data(), environ) != 0) far = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(farSocket[1]);
        farSocket[1] = -1;
    }
    // The far end's exit status once it has ended, waited for within `bound` of real time
    // (-1 when it had to be killed).
    int waitFar(Nanos bound = 20 * kSecond) {
        if (far < 0) return -1;
        const Nanos until = real.now() + bound;
        int status = 0;
        while (::waitpid(far, &status, WNOHANG) == 0) {
            if (real.now() > until) {
                stopFar();
                return -1;
            }
            ::poll(nullptr, 0, 5);  // a look every few milliseconds until it has ended
        }
        far = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void stopFar() {
        if (far < 0) return;
        ::kill(far, SIGKILL);
        ::waitpid(far, nullptr, 0);
        far = -1;
    }

    // Runs the program from its start until `done` holds (checked every pass), within
    // `bound` of real time; true if it held.
    bool runUntil(std::function<bool()> done, Nanos bound = 40 * kSecond) {
        pacer.stop = std::move(done);
        pacer.deadline = real.now() + bound;
        keys.pressFirst(charKey(' '));  // the introduction page
        try {
            program->runMainLoop();
        } catch (const ScenarioEnd&) {
        }
        return !pacer.timedOut;
    }
    // Until a transfer has run and ended.
    bool runTransfer(Nanos bound = 40 * kSecond) {
        bool started = false;
        return runUntil([this, started]() mutable {
            if (program->transferRunning()) started = true;
            return started && !program->transferRunning();
        }, bound);
    }
    // Keys pressed once the main screen's tool keys are armed.
    void pressOnMainScreen(std::vector<KeyPress> presses) {
        keys.when([this] { return program->keyTraps.trap(keyF9).enabled; }, std::move(presses));
    }
    static std::vector<KeyPress> typed(const std::string& text) {
        std::vector<KeyPress> presses;
        for (unsigned char c : text) presses.push_back(charKey(c));
        return presses;
    }
    // The screen, for a failure's message.
    std::string screen() const {
        std::string all;
        for (int r = 1; r <= 25; ++r) all += row(r) + "\n";
        return all;
    }
    std::string row(int r) const {
        const std::string t = console.rowText(r);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }

    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Bytes that show a lost, doubled or changed byte: every value, in an order that does not
// repeat within a block.
inline std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<char>(x & 0xFF);
    }
    return bytes;
}

}  // namespace quintrel::test
