#pragma once
#include <optional>
#include <string>

namespace quintrel {

// Where a shared port listens: a UNIX socket at a path, or a TCP port on an address (the
// loopback address unless another is named).
struct ShareAddress {
    enum class Kind { Unix, Tcp };
    Kind kind = Kind::Unix;
    std::string path;  // Unix
    std::string host;  // Tcp: a numeric IPv4 or IPv6 address, without brackets
    std::string port;  // Tcp: 1-65535 in digits
    // "unix:/tmp/board.sock", "tcp:127.0.0.1:4000", "tcp:[::1]:4000"
    std::string text() const;
    bool operator==(const ShareAddress&) const = default;
};

constexpr const char* kShareLoopbackHost = "127.0.0.1";

// "unix:PATH", "tcp:PORT", "tcp:HOST:PORT" or "tcp:[IPV6]:PORT". None, with `error` set to
// the reason, for anything else.
std::optional<ShareAddress> parseShareAddress(const std::string& text, std::string& error);

}  // namespace quintrel
