#include "share/share_address.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <algorithm>

#include "platform/printable.h"

namespace quintrel {

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<ShareAddress> parseTcp(const std::string& rest, std::string& error) {
    ShareAddress address;
    address.kind = ShareAddress::Kind::Tcp;
    address.host = kShareLoopbackHost;
    std::string port = rest;
    if (rest.starts_with("[")) {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            error = "expected tcp:[ADDRESS]:PORT";
            return std::nullopt;
        }
        address.host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        address.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (address.host.find(':') != std::string::npos) {
            error = "an IPv6 address goes in brackets: tcp:[::1]:PORT";
            return std::nullopt;
        }
    }
    if (address.host.empty()) {
        error = "an empty address (leave it out for the loopback address: tcp:PORT)";
        return std::nullopt;
    }
    // A listening address is one of this machine's own: numeric, so that nothing is asked
    // of a name service.
    in6_addr any{};
    if (inet_pton(AF_INET, address.host.c_str(), &any) != 1 && inet_pton(AF_INET6, address.host.c_str(), &any) != 1) {
        error = "'" + printable(address.host) + "' is not a numeric IPv4 or IPv6 address";
        return std::nullopt;
    }
    if (!allDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        error = "the port must be a number from 1 to 65535";
        return std::nullopt;
    }
    address.port = port;
    return address;
}

}  // namespace

std::string ShareAddress::text() const {
    if (kind == Kind::Unix) return "unix:" + path;
    const bool v6 = host.find(':') != std::string::npos;
    return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + port;
}

std::optional<ShareAddress> parseShareAddress(const std::string& text, std::string& error) {
    if (text.starts_with("unix:")) {
        ShareAddress address;
        address.path = text.substr(5);
        if (address.path.empty()) {
            error = "missing the socket's PATH (unix:PATH)";
            return std::nullopt;
        }
        if (address.path.size() >= sizeof(sockaddr_un{}.sun_path)) {
            error = "the socket's path is longer than " + std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
            return std::nullopt;
        }
        if (address.path.find('\0') != std::string::npos) {
            error = "a NUL byte in the socket's path";
            return std::nullopt;
        }
        return address;
    }
    if (text.starts_with("tcp:")) return parseTcp(text.substr(4), error);
    error = "expected unix:PATH or tcp:[HOST:]PORT";
    return std::nullopt;
}

}  // namespace quintrel
