#include <gtest/gtest.h>

#include "app/options.h"
#include "devices/rfc2217_telnet.h"
#include "devices/tcp_link.h"

using namespace quintrel;
using namespace quintrel::telnet;

namespace {

struct Decoded {
    std::vector<std::uint8_t> data;
    std::vector<std::string> events;
    Decoder decoder{{[this](std::uint8_t b) { data.push_back(b); },
                     [this](std::uint8_t verb, std::uint8_t opt) {
                         events.push_back("opt " + std::to_string(verb) + " " + std::to_string(opt));
                     },
                     [this](const std::vector<std::uint8_t>& body) {
                         std::string e = "sb";
                         for (auto b : body) e += " " + std::to_string(b);
                         events.push_back(e);
                     }}};
};

TEST(TelnetCodec, EveryByteValuePassesThroughEscapingAndDecodingInAnyChunks) {
    std::vector<std::uint8_t> wire;
    for (int v = 0; v < 256; ++v) appendEscaped(wire, static_cast<std::uint8_t>(v));
    EXPECT_EQ(wire.size(), 257u);  // only 0xFF is doubled
    // A command and a subnegotiation whose value holds 0xFF sit among the data.
    appendOption(wire, kDo, kOptComPort);
    appendComPort(wire, kSetBaudRate + kServerReply, {0x00, 0x00, 0xFF, 0x01});
    appendEscaped(wire, 0xFF);
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 1000u}) {
        Decoded d;
        for (std::size_t i = 0; i < wire.size(); i += chunk)
            d.decoder.feed(wire.data() + i, std::min(chunk, wire.size() - i));
        ASSERT_EQ(d.data.size(), 257u) << "chunk " << chunk;
        for (int v = 0; v < 256; ++v) EXPECT_EQ(d.data[v], v);
        EXPECT_EQ(d.data[256], 0xFF);
        EXPECT_EQ(d.events, (std::vector<std::string>{"opt 253 44", "sb 44 101 0 0 255 1"})) << "chunk " << chunk;
    }
}

TEST(TelnetCodec, OverlongSubnegotiationIsCutShortAndDataAfterItStillFlows) {
    Decoded d;
    std::vector<std::uint8_t> wire{kIac, kSb, kOptComPort};
    wire.insert(wire.end(), 10000, 7);
    wire.insert(wire.end(), {kIac, kSe, 'A'});
    d.decoder.feed(wire.data(), wire.size());
    EXPECT_EQ(d.data, (std::vector<std::uint8_t>{'A'}));
    ASSERT_EQ(d.events.size(), 1u);
}

TEST(NetworkSpec, ParsesHostsAddressesAndPortsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<DeviceSpec> spec;
    };
    using K = DeviceSpec::Kind;
    const Case cases[] = {
        {"rfc2217://127.0.0.1:2000", DeviceSpec{K::Rfc2217, "127.0.0.1:2000"}},
        {"rfc2217://lab-server.example:7001", DeviceSpec{K::Rfc2217, "lab-server.example:7001"}},
        {"rfc2217://[::1]:2000", DeviceSpec{K::Rfc2217, "[::1]:2000"}},
        {"tcp://[fe80::1%eth0]:4001", DeviceSpec{K::Tcp, "[fe80::1%eth0]:4001"}},
        {"tcp://host:65535", DeviceSpec{K::Tcp, "host:65535"}},
        {"rfc2217://host", std::nullopt},
        {"rfc2217://host:", std::nullopt},
        {"rfc2217://:2000", std::nullopt},
        {"rfc2217://host:0", std::nullopt},
        {"rfc2217://host:65536", std::nullopt},
        {"rfc2217://host:20x0", std::nullopt},
        {"rfc2217://::1:2000", std::nullopt},  // IPv6 needs brackets
        {"rfc2217://[::1]2000", std::nullopt},
        {"tcp://ho st:1", std::nullopt},
        {"tcp://a\x1b[2J:1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDeviceSpec(c.text), c.spec) << c.text;
    EXPECT_EQ(parseEndpoint("[::1]:2000")->text(), "[::1]:2000");
    EXPECT_EQ(parseEndpoint("[::1]:2000")->host, "::1");
}

}  // namespace
