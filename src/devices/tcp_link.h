#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quintrel {

// Where a network serial port is: a host name, an IPv4 address or an IPv6 address (written
// in brackets), and a port.
struct NetworkEndpoint {
    std::string host;
    std::string port;
    std::string text() const;  // as written: host:port, [v6]:port
    bool operator==(const NetworkEndpoint&) const = default;
};

// "host:port" or "[v6]:port" with a port of 1-65535; nothing for anything else.
std::optional<NetworkEndpoint> parseEndpoint(std::string_view text);

// One TCP connection to a serial server: resolved and connected within a time limit at
// the start, then connected again to the address found then without ever waiting (a
// connect is started and finished by later looks), and non-blocking throughout, with an
// output queue that the socket takes as it can. Its
// wake descriptor (an epoll set holding the socket) stays the same across reconnects, so
// the program's pacer watches one descriptor for the life of the link.
class TcpLink {
public:
    using Budget = std::chrono::steady_clock::duration;
    explicit TcpLink(NetworkEndpoint endpoint);
    ~TcpLink();
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // Resolves and connects, waiting up to `budget`; false with a one-line reason (not
    // naming the endpoint). The address that answered is kept for startConnect.
    bool connect(Budget budget, std::string& error);
    // Starts a connection to the kept address without waiting; false when it failed at once.
    bool startConnect(Budget budget);
    enum class Progress { pending, connected, failed };
    // Looks (without waiting) whether a started connection is up; failed past its budget.
    Progress finishConnect();
    bool connected() const { return fd_ >= 0 && !connecting_; }
    void close();

    // The output queue, appended to at its end; bytes the socket has taken are dropped
    // from its front in one go, at the latest when they make up half of it.
    std::vector<std::uint8_t>& outgoing() { return out_; }
    // Bytes queued and not yet taken by the socket.
    std::size_t queued() const { return out_.size() - sent_; }
    // Hands the socket what it takes of the queue; false when the connection has failed.
    bool flush();
    // Reads what has arrived (up to `limit` bytes) into `sink`; false on end of stream or
    // an error. The wake descriptor is re-armed as a side effect; a read that stops at the
    // limit with more waiting leaves it readable, since no new edge will come for that,
    // unless `wakeForRest` is false (the caller comes back for the rest by itself).
    bool receive(const std::function<void(const std::uint8_t*, std::size_t)>& sink, std::size_t limit,
                 bool wakeForRest = true);
    // Waits until something arrives or `budget` has passed; false on the latter.
    bool waitReadable(Budget budget) const;

    int wakeFd() const { return epoll_; }
    const NetworkEndpoint& endpoint() const { return endpoint_; }

private:
    bool resolve(std::string& error);
    bool connectTo(std::size_t index, std::chrono::steady_clock::time_point deadline, std::string& error);
    int startSocket(std::size_t index, int& err) const;
    bool watch(std::uint32_t events);
    void adopt(int fd);
    void drainWakeEvents() const;

    // One resolved address: what getaddrinfo gave, kept so that a reconnect never resolves.
    struct Address {
        std::vector<std::uint8_t> bytes;
        int family = 0;
    };
    NetworkEndpoint endpoint_;
    std::vector<Address> addresses_;
    std::size_t chosen_ = 0;  // the address that answered at the first connect
    bool connecting_ = false;
    std::chrono::steady_clock::time_point connectDeadline_{};
    int fd_ = -1;
    int epoll_ = -1;
    std::vector<std::uint8_t> out_;
    std::size_t sent_ = 0;  // the front of out_ that the socket has taken
};

}  // namespace quintrel
