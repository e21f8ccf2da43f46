// Fuzzes the RFC 2217 client with what a server sends. A server on loopback agrees to
// COM-PORT-OPTION, answers the line settings, then sends the input and ends the connection.
// Checks: the data the device hands out is the input's Telnet data (IAC IAC as one 255,
// commands and subnegotiations left out), in order, nothing lost or added; what the client
// sends back is bounded by what came in (at most one 3-byte answer to each 3-byte option
// command, and the negotiation of the start).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "devices/rfc2217_device.h"
#include "support/network_servers.h"

#include "fuzz_check.h"

using namespace quintrel;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

// The Telnet data in `in`, and how many option commands (IAC WILL/WONT/DO/DONT x) it holds.
Bytes telnetData(const Bytes& in, std::size_t& optionCommands) {
    Bytes data;
    optionCommands = 0;
    enum { Data, Iac, Verb, Sub, SubIac } state = Data;
    for (std::uint8_t b : in) {
        switch (state) {
            case Data:
                if (b == IAC) state = Iac;
                else data.push_back(b);
                break;
            case Iac:
                state = b == IAC ? (data.push_back(IAC), Data) : b >= WILL && b <= DONT ? Verb : b == SB ? Sub : Data;
                break;
            case Verb:
                ++optionCommands;
                state = Data;
                break;
            case Sub: state = b == IAC ? SubIac : Sub; break;
            case SubIac: state = b == IAC ? Sub : Data; break;
        }
    }
    return data;
}

Bytes serverStart() {
    Bytes out{IAC, 253, 44};
    const Bytes answers[] = {{101, 0, 0, 37, 128}, {102, 8}, {103, 1}, {104, 1}};
    for (const Bytes& a : answers) {
        out.insert(out.end(), {IAC, SB, 44});
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), {IAC, SE});
    }
    return out;
}

int listener(int& port) {
    static int fd = -1, boundPort = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        boundPort = test::bindLoopbackAnyPort(fd);
        ::listen(fd, 4);
    }
    port = boundPort;
    return fd;
}

// One connection: the start, the input, then the end of what it sends; it reads what the
// client sends until the client closes.
void serve(int listenFd, const Bytes& input, Bytes& fromClient) {
    const int conn = accept(listenFd, nullptr, nullptr);
    if (conn < 0) return;
    Bytes out = serverStart();
    out.insert(out.end(), input.begin(), input.end());
    ::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
    shutdown(conn, SHUT_WR);
    std::uint8_t buffer[4096];
    ssize_t n;
    while ((n = recv(conn, buffer, sizeof buffer, 0)) > 0) fromClient.insert(fromClient.end(), buffer, buffer + n);
    ::close(conn);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const Bytes input(bytes, bytes + size);
    int port = 0;
    const int listenFd = listener(port);
    Bytes fromClient;
    std::thread server([&] { serve(listenFd, input, fromClient); });
    Bytes data;
    bool opened = false;
    {
        std::unique_ptr<Rfc2217Device> device;
        try {
            device = Rfc2217Device::open(*parseEndpoint("127.0.0.1:" + std::to_string(port)));
            opened = true;
        } catch (const std::exception&) {
            // A DONT COM-PORT-OPTION (or the end) early in the input refuses the port.
        }
        for (int idle = 0; device && idle < 100;) {
            std::uint8_t buffer[512];
            std::size_t got = 0;
            const Io r = device->read(buffer, sizeof buffer, got);
            data.insert(data.end(), buffer, buffer + got);
            if (r == Io::failed) break;
            if (got > 0) continue;
            pollfd p{device->wakeFd(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) ++idle;
        }
    }
    server.join();
    std::size_t optionCommands = 0;
    const Bytes expected = telnetData(input, optionCommands);
    if (opened) FUZZ_REQUIRE(data == expected);
    // Five option requests; the four settings asked; flow control and the two masks.
    constexpr std::size_t kStartNegotiation = 5 * 3 + (10 + 3 * 7) + (7 + 8 + 7);
    FUZZ_REQUIRE(fromClient.size() <= kStartNegotiation + 3 * optionCommands);
    return 0;
}
