#pragma once
// Servers for the network-port tests: Debian's ser2net with a pty behind it, and a small
// in-process Telnet server for what ser2net cannot be made to do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quintrel::test {

// Binds `fd` to 127.0.0.1 on a port the system picks; returns that port.
inline int bindLoopbackAnyPort(int fd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A TCP port on 127.0.0.1 that nothing listens on right now.
inline int freeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = bindLoopbackAnyPort(fd);
    ::close(fd);
    return port;
}

inline bool acceptsConnections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Polls `condition` until it holds or about `seconds` have passed (a bounded wait for a
// server process or the kernel, never a timing check).
template <typename F>
bool eventually(F condition, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool ser2netInstalled() { return access("/usr/sbin/ser2net", X_OK) == 0 || system("command -v ser2net >/dev/null 2>&1") == 0; }

// ser2net serving one pty on 127.0.0.1. The test holds the pty's master side and sees
// there what reaches the "serial port".
class Ser2net {
public:
    // `accepter` is "telnet(rfc2217)", "telnet" or "" (raw); `settings` as ser2net takes them.
    explicit Ser2net(std::string accepter, std::string settings = "9600n81")
        : accepter_(std::move(accepter)), settings_(std::move(settings)), port_(freeTcpPort()) {
        char name[128];
        openpty(&master_, &slave_, name, nullptr, nullptr);
        ptyName_ = name;
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        fcntl(master_, F_SETFL, O_NONBLOCK);
        start();
    }
    ~Ser2net() {
        stop();
        ::close(master_);
        ::close(slave_);
    }
    // Starts ser2net and waits, bounded, until it listens; started() tells whether it did.
    // A server that cannot listen (it ends, or it hangs unable to resolve the address, as
    // where the loopback has no other address) is not waited for longer than the bound.
    void start() {
        const std::string config = "connection: &c1#  accepter: " + (accepter_.empty() ? "" : accepter_ + ",") +
                                   "tcp,127.0.0.1," + std::to_string(port_) + "#  connector: serialdev," + ptyName_ +
                                   "," + settings_ + ",local";
        const std::string pidFile = "/tmp/quintrel-ser2net-" + std::to_string(getpid()) + ".pid";
        pid_ = fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execlp("ser2net", "ser2net", "-n", "-u", "-P", pidFile.c_str(), "-Y", config.c_str(), nullptr);
            _exit(127);
        }
        bool ended = false;
        started_ = eventually([&] { return acceptsConnections(port_) || (ended = hasEnded()); }, kStartSeconds) && !ended;
        if (!started_) stop();
    }
    // SIGTERM, and SIGKILL for a server that has not ended after a bounded wait.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!eventually([&] { return hasEnded(); }, kStopSeconds)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    bool started() const { return started_; }
    int port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    int master() const { return master_; }
    termios ptyModes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // Everything that reaches the pty until `count` bytes have come or a bounded wait ends.
    std::vector<std::uint8_t> readPty(std::size_t count) {
        std::vector<std::uint8_t> got;
        eventually([&] {
            std::uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) got.insert(got.end(), buf, buf + n);
            return got.size() >= count;
        });
        return got;
    }

    static constexpr double kStartSeconds = 10.0;
    static constexpr double kStopSeconds = 5.0;

private:
    // True once the process has ended (and is reaped).
    bool hasEnded() { return waitpid(pid_, nullptr, WNOHANG) == pid_; }

    std::string accepter_, settings_;
    int port_;
    int master_ = -1, slave_ = -1;
    std::string ptyName_;
    pid_t pid_ = -1;
    bool started_ = false;
};

// A one-connection Telnet server in a thread: answers the client's options as told
// (agreeing to COM-PORT-OPTION or not), records every byte it receives, and sends what the
// test gives it.
class TelnetServer {
public:
    explicit TelnetServer(bool agreeComPort) : agree_(agreeComPort) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        port_ = bindLoopbackAnyPort(listen_);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~TelnetServer() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // Whether everything given to send() has reached the client's kernel.
    bool allDelivered() {
        std::lock_guard lock(mutex_);
        int unacknowledged = -1;
        if (!pending_.empty() || sending_ || conn_ < 0 || ioctl(conn_, SIOCOUTQ, &unacknowledged) != 0) return false;
        return unacknowledged == 0;
    }
    void send(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Replies to a COM-PORT-OPTION command: `fn(command, value)` gives the answer's value,
    // or -1 for none. By default every command is answered with the value asked, and a
    // request for a setting (value 0) with 9600 8N1.
    void setAnswer(std::function<long(std::uint8_t, std::uint32_t)> fn) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(fn);
    }

private:
    void run() {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 10) <= 0) {
        }
        if (stop_) return;
        {
            const int conn = accept(listen_, nullptr, nullptr);
            std::lock_guard lock(mutex_);
            conn_ = conn;
        }
        const std::uint8_t options[] = {255, static_cast<std::uint8_t>(agree_ ? 253 : 254), 44};
        ::send(conn_, options, sizeof options, MSG_NOSIGNAL);
        std::vector<std::uint8_t> sub;
        int state = 0;  // 0 data, 1 IAC, 2 verb, 3 SB, 4 SB IAC
        while (!stop_) {
            flushPending();
            pollfd c{conn_, POLLIN, 0};
            if (poll(&c, 1, 5) <= 0) continue;
            std::uint8_t buf[512];
            const ssize_t n = recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return;
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), buf, buf + n);
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buf[i];
                switch (state) {
                    case 0: state = b == 255 ? 1 : 0; break;
                    case 1: state = b == 250 ? (sub.clear(), 3) : (b >= 251 ? 2 : 0); break;
                    case 2: state = 0; break;
                    case 3:
                        if (b == 255) state = 4;
                        else sub.push_back(b);
                        break;
                    case 4:
                        if (b == 255) sub.push_back(b), state = 3;
                        else state = 0, reply(sub);
                        break;
                }
            }
        }
    }
    void reply(const std::vector<std::uint8_t>& sub) {  // with mutex_ held
        if (sub.size() < 3 || sub[0] != 44) return;
        std::uint32_t value = 0;
        for (std::size_t i = 2; i < sub.size(); ++i) value = (value << 8) | sub[i];
        static const long asFound[] = {0, 9600, 8, 1, 1};
        const long answer = answer_ ? answer_(sub[1], value)
                            : value == 0 && sub[1] >= 1 && sub[1] <= 4 ? asFound[sub[1]]
                                                                       : static_cast<long>(value);
        if (answer < 0) return;
        std::vector<std::uint8_t> out{255, 250, 44, static_cast<std::uint8_t>(sub[1] + 100)};
        for (std::size_t i = sub.size() - 2; i-- > 0;) {
            const auto byte = static_cast<std::uint8_t>(static_cast<unsigned long>(answer) >> (8 * i));
            out.push_back(byte);
            if (byte == 255) out.push_back(255);
        }
        out.insert(out.end(), {255, 240});
        pending_.insert(pending_.end(), out.begin(), out.end());
    }
    // Sent outside the lock: a large send waits for the client to read.
    void flushPending() {
        std::vector<std::uint8_t> out;
        {
            std::lock_guard lock(mutex_);
            out.swap(pending_);
            sending_ = !out.empty();
        }
        if (!out.empty()) ::send(conn_, out.data(), out.size(), MSG_NOSIGNAL);
        std::lock_guard lock(mutex_);
        sending_ = false;
    }

    bool agree_;
    int listen_ = -1, conn_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::uint8_t> received_, pending_;
    bool sending_ = false;
    std::function<long(std::uint8_t, std::uint32_t)> answer_;
};

// A hostile Telnet server: agrees to COM-PORT-OPTION and answers the line settings once,
// then, once told to, sends IAC WILL BINARY and IAC WONT BINARY by turns (or modem-state
// notifications, CTS up and down by turns) for as long as the client takes them, and
// never reads. Each connection in turn, until it is destroyed. One that floods at once
// does so before it agrees to anything.
class OptionFloodServer {
public:
    enum class Flood { optionTurns, modemStates };
    explicit OptionFloodServer(Flood kind = Flood::optionTurns, bool floodAtOnce = false)
        : kind_(kind), flooding_(floodAtOnce), atOnce_(floodAtOnce) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1, small = 4096;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // taken over by each connection
        port_ = bindLoopbackAnyPort(listen_);
        ::listen(listen_, 1);
        thread_ = std::thread([this] { run(); });
    }
    ~OptionFloodServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    long connections() const { return connections_; }
    void startFlood() { flooding_ = true; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            const int conn = accept(listen_, nullptr, nullptr);
            if (conn < 0) continue;
            ++connections_;
            flood(conn);
            ::close(conn);
        }
    }
    void flood(int conn) {
        std::vector<std::uint8_t> start{255, 253, 44};
        const std::vector<std::vector<std::uint8_t>> settings = {{101, 0, 0, 37, 128}, {102, 8}, {103, 1}, {104, 1}};
        for (const auto& s : settings) {
            start.insert(start.end(), {255, 250, 44});
            start.insert(start.end(), s.begin(), s.end());
            start.insert(start.end(), {255, 240});
        }
        if (!atOnce_) ::send(conn, start.data(), start.size(), MSG_NOSIGNAL);
        std::vector<std::uint8_t> turns;
        for (int i = 0; i < 1024; ++i) {
            if (kind_ == Flood::optionTurns) turns.insert(turns.end(), {255, 251, 0, 255, 252, 0});
            else turns.insert(turns.end(), {255, 250, 44, 107, 0x10, 255, 240, 255, 250, 44, 107, 0x00, 255, 240});
        }
        while (!stop_) {
            pollfd p{conn, POLLOUT, 0};
            if (poll(&p, 1, 10) <= 0 || !flooding_) continue;
            if (p.revents & (POLLERR | POLLHUP)) return;
            if (::send(conn, turns.data(), turns.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) return;
        }
    }

    Flood kind_;
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false}, flooding_;
    bool atOnce_;
    std::atomic<long> connections_{0};
    std::thread thread_;
};

}  // namespace quintrel::test
