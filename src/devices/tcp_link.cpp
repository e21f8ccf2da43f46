#include "devices/tcp_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace quintrel {

using Clock = std::chrono::steady_clock;

std::string NetworkEndpoint::text() const {
    // A colon in the host marks an IPv6 address, which gets its brackets back so that
    // parseEndpoint can read the text again.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

std::optional<NetworkEndpoint> parseEndpoint(std::string_view text) {
    std::string_view host, port;
    if (text.starts_with("[")) {
        const auto close = text.find(']');
        // When nothing follows the bracket, substr gives an empty view and the text is refused. In
        // "[::1]:80" close is 4, so the host is "::1" and the port starts at 6.
        if (close == std::string_view::npos || text.substr(close + 1, 1) != ":") return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs its brackets
    }
    unsigned number = 0;
    // The number must use up the whole port: "80x" stops early and is refused, and 70000 parses
    // but fails the range check.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || number == 0 ||
        number > 65535)
        return std::nullopt;
    const bool hostIsClean = std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '_' || c == '%';
    });
    if (!hostIsClean) return std::nullopt;
    return NetworkEndpoint{std::string(host), std::string(port)};
}

TcpLink::TcpLink(NetworkEndpoint endpoint) : endpoint_(std::move(endpoint)) {
    // A failure here shows up later: watch returns false without an epoll set, and so connecting
    // fails.
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
}

TcpLink::~TcpLink() {
    close();
    if (epoll_ >= 0) ::close(epoll_);
}

namespace {
std::string connectError(int err) {
    return err == ETIMEDOUT      ? "no answer (connection timed out)"
           : err == ECONNREFUSED ? "connection refused"
                                 : std::string("cannot connect: ") + std::strerror(err);
}

// The outcome of a connect that went on in the background; reading SO_ERROR also clears it.
int socketError(int fd) {
    int err = 0;
    socklen_t size = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0 ? errno : err;
}
}  // namespace

// Unsent bytes are dropped with the connection, so none of them reach the next one. The resolved
// addresses stay for startConnect.
void TcpLink::close() {
    if (fd_ >= 0) ::close(fd_);  // closing also takes it out of the epoll set
    fd_ = -1;
    connecting_ = false;
    out_.clear();
    sent_ = 0;
}

bool TcpLink::resolve(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(endpoint_.host.c_str(), endpoint_.port.c_str(), &hints, &found);
    if (rc != 0) {
        error = std::string("cannot resolve the host name: ") + gai_strerror(rc);
        return false;
    }
    addresses_.clear();
    for (addrinfo* a = found; a; a = a->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(a->ai_addr);
        // The address is copied because freeaddrinfo releases the list below.
        addresses_.push_back({{bytes, bytes + a->ai_addrlen}, a->ai_family});
    }
    freeaddrinfo(found);
    return !addresses_.empty();
}

bool TcpLink::connect(Budget budget, std::string& error) {
    close();
    // One deadline covers all addresses: of a 5 s budget, a first address that fails after 2 s
    // leaves 3 s for the second.
    const auto deadline = Clock::now() + budget;
    if (addresses_.empty() && !resolve(error)) return false;
    // connectTo sets fd_ on success, which ends the loop; if every address fails, error holds the
    // last one's reason.
    for (std::size_t i = 0; i < addresses_.size() && fd_ < 0; ++i)
        if (connectTo(i, deadline, error)) chosen_ = i;
    if (fd_ < 0) return false;
    if (!watch(EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        error = std::string("cannot watch the connection: ") + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

// Returns an open socket even when the connect failed, with the reason in err, so the caller has
// to close it. An err of EINPROGRESS means that the connect is still under way.
int TcpLink::startSocket(std::size_t index, int& err) const {
    const Address& address = addresses_[index];
    const int fd = socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    const auto* sa = reinterpret_cast<const sockaddr*>(address.bytes.data());
    err = ::connect(fd, sa, static_cast<socklen_t>(address.bytes.size())) == 0 ? 0 : errno;
    return fd;
}

bool TcpLink::connectTo(std::size_t index, Clock::time_point deadline, std::string& error) {
    int err = 0;
    const int fd = startSocket(index, err);
    if (fd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(err);
        return false;
    }
    if (err == EINPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{fd, POLLOUT, 0};
        int n;
        // The time left is clamped at 0 because a negative timeout would make poll wait for ever.
        do n = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left)));
        while (n < 0 && errno == EINTR);
        // Writable only means that the connect has ended; the socket's error tells whether it
        // succeeded.
        err = n <= 0 ? ETIMEDOUT : socketError(fd);
    }
    if (err != 0) {
        ::close(fd);
        error = connectError(err);
        return false;
    }
    adopt(fd);
    return true;
}

void TcpLink::adopt(int fd) {
    // Bytes go out one at a time at the line's pace: no waiting to fill a segment.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Keepalive probes let the kernel notice a peer that vanished while the line was idle.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    fd_ = fd;
}

bool TcpLink::watch(std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd_;
    if (epoll_ < 0) return false;
    // A new socket is not in the set yet, so MOD fails and ADD puts it there. For a known one, MOD
    // also reports again what is already ready.
    return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &ev) == 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &ev) == 0;
}

bool TcpLink::startConnect(Budget budget) {
    close();
    // Without an earlier connect there is no address to go to, and resolving here could block.
    if (addresses_.empty()) return false;
    int err = 0;
    const int fd = startSocket(chosen_, err);
    if (fd < 0) return false;
    if (err != 0 && err != EINPROGRESS) {
        ::close(fd);
        return false;
    }
    adopt(fd);
    connecting_ = err == EINPROGRESS;
    connectDeadline_ = Clock::now() + budget;
    // The pacer wakes when the connection is made (writable), and later when data comes.
    if (!watch(connecting_ ? EPOLLOUT | EPOLLET : EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        close();
        return false;
    }
    return true;
}

TcpLink::Progress TcpLink::finishConnect() {
    if (connected()) return Progress::connected;
    if (fd_ < 0) return Progress::failed;
    drainWakeEvents();
    pollfd pfd{fd_, POLLOUT, 0};
    const int n = poll(&pfd, 1, 0);
    // Not writable yet: still pending until the deadline, then given up.
    if (n <= 0) {
        if (Clock::now() < connectDeadline_) return Progress::pending;
        close();
        return Progress::failed;
    }
    // From here on the watch is for input instead of writability; data that came in the meantime
    // is reported by the change.
    if (socketError(fd_) != 0 || !watch(EPOLLIN | EPOLLRDHUP | EPOLLET)) {
        close();
        return Progress::failed;
    }
    connecting_ = false;
    return Progress::connected;
}

bool TcpLink::flush() {
    if (fd_ < 0) return false;
    bool alive = true;
    while (sent_ < out_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the program.
        const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer is no failure: the rest stays queued for the next flush.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        alive = false;
        break;
    }
    // Each byte is moved at most once before it goes: the taken front is dropped when it
    // is all of the queue or at least half of it.
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
    } else if (sent_ >= out_.size() / 2) {
        // With 100 bytes queued and 60 taken, the other 40 move to the front; with 40 taken
        // nothing moves and sent_ stays 40.
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
    }
    return alive;
}

void TcpLink::drainWakeEvents() const {
    epoll_event events[4];
    while (epoll_ >= 0 && epoll_wait(epoll_, events, 4, 0) > 0) {
    }
}

bool TcpLink::receive(const std::function<void(const std::uint8_t*, std::size_t)>& sink, std::size_t limit,
                      bool wakeForRest) {
    if (fd_ < 0) return false;
    drainWakeEvents();  // taken before reading, so that data arriving after it wakes again
    std::uint8_t buffer[4096];
    while (limit > 0) {
        const ssize_t n = ::recv(fd_, buffer, std::min(limit, sizeof buffer), 0);
        if (n > 0) {
            sink(buffer, static_cast<std::size_t>(n));
            limit -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // closed by the server, or reset
    }
    // Stopped before the socket ran dry: the edge that said so is taken, so arm the watch
    // again, which reports the socket as readable if it still is.
    if (wakeForRest) watch(EPOLLIN | EPOLLRDHUP | EPOLLET);
    return true;
}

bool TcpLink::waitReadable(Budget budget) const {
    if (fd_ < 0) return false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(budget).count();
    // Polls the socket itself, not the epoll set, so no wake event is used up. A hang-up or an
    // error also ends the wait with true, and the next receive reports it.
    pollfd pfd{fd_, POLLIN, 0};
    int n;
    do n = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, ms)));
    while (n < 0 && errno == EINTR);
    return n > 0;
}

}  // namespace quintrel
