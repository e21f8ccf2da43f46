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

// One TCP connection to a serial server: resolved and connected within a time limit,
// non-blocking afterwards, with an output queue that the socket takes as it can. Its
// wake descriptor (an epoll set holding the socket) stays the same across reconnects, so
// the program's pacer watches one descriptor for the life of the link.
class TcpLink {
public:
    using Budget = std::chrono::steady_clock::duration;
    explicit TcpLink(NetworkEndpoint endpoint);
    ~TcpLink();
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    // Resolves and connects; false with a one-line reason (not naming the endpoint).
    bool connect(Budget budget, std::string& error);
    bool connected() const { return fd_ >= 0; }
    void close();

    std::vector<std::uint8_t>& outgoing() { return out_; }
    // Hands the socket what it takes of the queue; false when the connection has failed.
    bool flush();
    // Reads what has arrived (up to `limit` bytes) into `sink`; false on end of stream or
    // an error. The wake descriptor is re-armed as a side effect.
    bool receive(const std::function<void(const std::uint8_t*, std::size_t)>& sink, std::size_t limit);
    // Waits until something arrives or `budget` has passed; false on the latter.
    bool waitReadable(Budget budget) const;

    int wakeFd() const { return epoll_; }
    const NetworkEndpoint& endpoint() const { return endpoint_; }

private:
    bool connectTo(const void* address, unsigned length, int family, std::chrono::steady_clock::time_point deadline,
                   std::string& error);
    void drainWakeEvents() const;

    NetworkEndpoint endpoint_;
    int fd_ = -1;
    int epoll_ = -1;
    std::vector<std::uint8_t> out_;
};

}  // namespace quintrel
