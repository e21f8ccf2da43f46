#include "share/shared_port.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/printable.h"

namespace quintrel {

namespace {

constexpr int kListenBacklog = 16;
constexpr std::size_t kReadChunk = 4096;

std::string errorText(int error) { return std::strerror(error); }

sockaddr_un unixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());  // the length was checked when parsed
    return address;
}

// Whether a program accepts connections on the socket at `path`: a socket nobody answers
// on refuses at once. False with `error` set when the answer says neither.
bool someoneAnswers(const std::string& path, int& error) {
    error = 0;
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = errno;
        return false;
    }
    const sockaddr_un address = unixAddress(path);
    const int r = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int cause = errno;
    close(probe);
    if (r == 0 || cause == EAGAIN || cause == EINPROGRESS) return true;  // a full backlog is someone too
    if (cause != ECONNREFUSED) error = cause;
    return false;
}

std::string clientsText(int count) { return std::to_string(count) + (count == 1 ? " client" : " clients"); }

}  // namespace

SharedPort::SharedPort(const ShareAddress& address, const std::string& portName, Note note)
    : address_(address), portName_(portName), note_(std::move(note)) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::runtime_error("share " + printable(address_.text()) + ": " + errorText(errno));
    try {
        if (address_.kind == ShareAddress::Kind::Unix) listenUnix();
        else listenTcp();
    } catch (...) {
        close(epoll_);
        if (socketDir_ >= 0) close(socketDir_);
        throw;
    }
    watchListener(true);
}

SharedPort::~SharedPort() {
    for (auto& c : clients_)
        if (c->fd >= 0) close(c->fd);
    if (listener_ >= 0) close(listener_);
    close(epoll_);
    // Removed only while the name is still the socket made here: a file another program put
    // there since stays.
    struct stat st {};
    if (madeSocketFile_ && fstatat(socketDir_, socketName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(st.st_mode) && st.st_dev == socketDevice_ && st.st_ino == socketInode_)
        unlinkat(socketDir_, socketName_.c_str(), 0);
    if (socketDir_ >= 0) close(socketDir_);
}

// The socket's directory is opened once and every later step goes through it: a directory
// of the path pointed elsewhere meanwhile (a symbolic link changed) cannot turn the check,
// the removal of a stale socket or the removal at the end to another directory's file.
void SharedPort::holdSocketDirectory() {
    const std::string& path = address_.path;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    socketName_ = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string named = "share " + printable(address_.text()) + ": ";
    if (socketName_.empty() || socketName_ == "." || socketName_ == "..")
        throw std::runtime_error(named + "the path names a directory, not a socket in it");
    socketDir_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (socketDir_ < 0) throw std::runtime_error(named + errorText(errno));
    // Connect and bind take a path, not a directory: the held directory's own name in
    // /proc, where that is the same directory and the name fits.
    socketPath_ = path;
    const std::string held = "/proc/self/fd/" + std::to_string(socketDir_);
    struct stat viaProc {}, direct {};
    if (held.size() + 1 + socketName_.size() < sizeof(sockaddr_un{}.sun_path) && stat(held.c_str(), &viaProc) == 0 &&
        fstat(socketDir_, &direct) == 0 && viaProc.st_dev == direct.st_dev && viaProc.st_ino == direct.st_ino)
        socketPath_ = held + "/" + socketName_;
}

void SharedPort::listenUnix() {
    holdSocketDirectory();
    const std::string& path = socketPath_;
    const char* name = socketName_.c_str();
    const std::string named = "share " + printable(address_.text()) + ": ";
    struct stat st {};
    if (fstatat(socketDir_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(named + "the path is taken by a file that is not a socket");
        if (st.st_uid != geteuid()) throw std::runtime_error(named + "the path is another user's socket");
        int error = 0;
        if (someoneAnswers(path, error)) throw std::runtime_error(named + "a program answers on that socket already");
        if (error != 0) throw std::runtime_error(named + errorText(error));
        // Left by an earlier run that ended without removing it: taken again.
        if (unlinkat(socketDir_, name, 0) != 0) throw std::runtime_error(named + errorText(errno));
    } else if (errno != ENOENT) {
        throw std::runtime_error(named + errorText(errno));
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(named + errorText(errno));
    const sockaddr_un address = unixAddress(path);
    // The socket's file is made with the user's permissions alone from the start, so that
    // nobody else can connect in the moment before a chmod would.
    const mode_t before = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int cause = errno;
    umask(before);
    if (bound != 0) {
        close(fd);
        throw std::runtime_error(named + (cause == EADDRINUSE ? std::string("the path was taken meanwhile") : errorText(cause)));
    }
    if (fstatat(socketDir_, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        madeSocketFile_ = true;
        socketDevice_ = st.st_dev;
        socketInode_ = st.st_ino;
    }
    listenOn(fd);
}

void SharedPort::listenTcp() {
    const std::string named = "share " + printable(address_.text()) + ": ";
    sockaddr_storage storage{};
    socklen_t length = 0;
    const int port = std::stoi(address_.port);
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); inet_pton(AF_INET, address_.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v4;
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage); inet_pton(AF_INET6, address_.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *v6;
    } else {
        throw std::runtime_error(named + "not a numeric address of this machine");
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(named + errorText(errno));
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        const int cause = errno;
        close(fd);
        throw std::runtime_error(named + errorText(cause));
    }
    listenOn(fd);
}

void SharedPort::listenOn(int fd) {
    if (listen(fd, kListenBacklog) != 0) {
        const int cause = errno;
        close(fd);
        throw std::runtime_error("share " + printable(address_.text()) + ": " + errorText(cause));
    }
    listener_ = fd;
}

void SharedPort::watchListener(bool on) {
    if (on == listenerWatched_) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (epoll_ctl(epoll_, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listener_, &ev) == 0) listenerWatched_ = on;
}

int SharedPort::clientCount() const {
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->connected; }));
}

int SharedPort::heldCount() const {
    return static_cast<int>(
        std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->connected || c->inputSize() > 0; }));
}

// ---- the line's side ----

void SharedPort::received(std::uint8_t byte, Nanos, std::uint8_t, bool) {
    for (auto& c : clients_) {
        if (!c->connected || !c->dropReason.empty()) continue;
        if (c->unreadSize() >= kUnreadLimit) {
            c->dropReason = "dropped: it left " + std::to_string(kUnreadLimit / 1024) + " KiB unread";
            continue;
        }
        c->unread += static_cast<char>(byte);
    }
    upkeepDue_ = true;
}

LineSource::Byte SharedPort::takeByte() {
    // The client whose turn it is keeps it while it has bytes, up to a turn's length.
    if (turn_ >= clients_.size() || clients_[turn_]->inputSize() == 0 || turnTaken_ >= kTurnBytes) {
        for (std::size_t step = 1; step <= clients_.size(); ++step) {
            const std::size_t next = (turn_ + step) % clients_.size();
            if (clients_[next]->inputSize() > 0) {
                turn_ = next;
                break;
            }
        }
        turnTaken_ = 0;
    }
    Client& c = *clients_[turn_];
    if (c.inputSize() == kInputLimit / 2 + 1) upkeepDue_ = true;  // read again from half on
    const Byte byte{static_cast<std::uint8_t>(c.input[c.inputFrom++]), c.number};
    ++turnTaken_;
    --waitingInput_;
    if (c.inputFrom == c.input.size()) {
        c.input.clear();
        c.inputFrom = 0;
    }
    return byte;
}

// ---- the sockets' side ----

void SharedPort::service() {
    epoll_event events[32];
    const int n = epoll_wait(epoll_, events, 32, 0);
    for (int i = 0; i < n; ++i) {
        if (!events[i].data.ptr) {
            acceptClients();
            continue;
        }
        Client& c = *static_cast<Client*>(events[i].data.ptr);
        // A hang-up is told whatever is asked: one with no room to read the rest into is
        // read from as room comes, not for each wake.
        if ((events[i].events & (EPOLLHUP | EPOLLERR)) && c.inputSize() >= kInputLimit) c.peerClosed = true;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(c);
        if (events[i].events & EPOLLOUT) c.writeBlocked = false;
    }
    tendClients();
}

void SharedPort::tendClients() {
    upkeepDue_ = false;
    for (auto& c : clients_) {
        if (!c->connected) continue;
        // A client that closed its end while it was not read: the rest of what it sent is
        // still in its socket, taken as room comes.
        if (c->peerClosed && c->inputSize() <= kInputLimit / 2) readFrom(*c);
        if (c->dropReason.empty() && c->unreadSize() > 0 && !c->writeBlocked) writeTo(*c);
        if (!c->dropReason.empty()) disconnect(*c, c->dropReason);
        if (c->connected) updateWatch(*c);
        // One that hung up is not in the poll: each upkeep looks whether it has room now.
        if (c->peerClosed && c->connected) upkeepDue_ = true;
    }
    removeFinished();
}

void SharedPort::acceptClients() {
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: connections wait in the backlog until a client leaves,
            // instead of waking the program for ever.
            if (errno == EMFILE || errno == ENFILE) {
                if (note_) note_("cannot take a client now: " + errorText(errno));
                watchListener(false);
            }
            return;
        }
        // A client that left holds its place while its bytes wait for the line: clients
        // that write and leave at once cannot pile up more than the limit's worth.
        if (heldCount() >= kMaxClients) {
            refuse(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        if (++lastNumber_ == 0) lastNumber_ = 1;
        c->number = lastNumber_;
        clients_.push_back(std::move(c));
        Client& added = *clients_.back();
        updateWatch(added);
        if (note_) note_("client " + std::to_string(added.number) + " connected" + peerText(fd));
    }
}

void SharedPort::refuse(int fd) {
    const std::string line = "quintrel: " + portName_ + " share is full (" + clientsText(kMaxClients) + ")\r\n";
    [[maybe_unused]] const ssize_t n = send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
    const int connected = clientCount();
    if (!note_) return;
    if (connected >= kMaxClients) note_("client refused: " + clientsText(kMaxClients) + " connected already");
    else note_("client refused: " + clientsText(connected) + " connected, and the bytes of " +
               clientsText(kMaxClients - connected) + " that left still wait for the line");
}

void SharedPort::readFrom(Client& c) {
    if (!c.connected) return;
    while (c.inputSize() < kInputLimit) {
        char buffer[kReadChunk];
        const std::size_t room = std::min(sizeof buffer, kInputLimit - c.inputSize());
        const ssize_t got = recv(c.fd, buffer, room, MSG_DONTWAIT);
        if (got > 0) {
            if (c.inputFrom > 0 && c.inputFrom >= c.input.size() / 2) {
                c.input.erase(0, c.inputFrom);
                c.inputFrom = 0;
            }
            c.input.append(buffer, static_cast<std::size_t>(got));
            waitingInput_ += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The end of what it sends (0), or a reset: the client is gone.
        disconnect(c, got == 0 ? "left" : "gone: " + errorText(errno));
        return;
    }
}

void SharedPort::writeTo(Client& c) {
    while (c.unreadSize() > 0) {
        const ssize_t n = send(c.fd, c.unread.data() + c.unreadFrom, c.unreadSize(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.unreadFrom += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c.writeBlocked = true;
            break;
        }
        disconnect(c, "gone: " + errorText(n < 0 ? errno : EPIPE));
        return;
    }
    // What was written is let go; a queue written out whole starts again small.
    if (c.unreadFrom == c.unread.size()) {
        c.unread.clear();
        c.unreadFrom = 0;
        if (c.unread.capacity() > kReadChunk) c.unread.shrink_to_fit();
    } else if (c.unreadFrom >= c.unread.size() / 2) {
        c.unread.erase(0, c.unreadFrom);
        c.unreadFrom = 0;
    }
}

// Closed and said so; the bytes it sent before still go out on the line.
void SharedPort::disconnect(Client& c, const std::string& why) {
    if (!c.connected) return;
    if (c.inWatch) epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    c.inWatch = false;
    c.connected = false;
    c.unread = std::string();
    c.unreadFrom = 0;
    if (note_) note_("client " + std::to_string(c.number) + " " + why);
    watchListener(true);  // a descriptor is free again
}

// Read while its input has room, written to while its socket buffer was full and bytes
// wait for it.
void SharedPort::updateWatch(Client& c) {
    std::uint32_t wanted = 0;
    // One that was full is read again once half its input has gone out, not for each byte.
    const bool reading = c.inWatch && (c.watched & EPOLLIN);
    if (c.inputSize() < (reading ? kInputLimit : kInputLimit / 2 + 1) && !c.peerClosed) wanted |= EPOLLIN;
    if (c.writeBlocked && c.unreadSize() > 0) wanted |= EPOLLOUT;
    // A hang-up is told whatever is asked: a client that is not read leaves the poll.
    if (wanted == 0 || c.peerClosed) {
        if (c.inWatch && epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr) == 0) c.inWatch = false;
        return;
    }
    if (c.inWatch && wanted == c.watched) return;
    epoll_event ev{};
    ev.events = wanted;
    ev.data.ptr = &c;
    if (epoll_ctl(epoll_, c.inWatch ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev) == 0) {
        c.inWatch = true;
        c.watched = wanted;
    }
}

void SharedPort::removeFinished() {
    for (std::size_t i = 0; i < clients_.size();) {
        if (clients_[i]->connected || clients_[i]->inputSize() > 0) {
            ++i;
            continue;
        }
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        if (turn_ > i) --turn_;
        else if (turn_ == i) turnTaken_ = 0;
    }
}

std::string SharedPort::peerText(int fd) const {
    if (address_.kind == ShareAddress::Kind::Unix) {
        ucred cred{};
        socklen_t length = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0) return " (pid " + std::to_string(cred.pid) + ")";
        return {};
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return std::string(" from ") + host + ":" + port;
}

}  // namespace quintrel
