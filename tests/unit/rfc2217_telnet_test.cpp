/*
 * Encodes data, an option command and a subnegotiation into one wire buffer and feeds it to a
 * Decoder whose callbacks record what comes out. Data bytes and events go to separate lists, so a
 * command that leaks into the data, or the reverse, shows up in the comparison.
 */
#include <gtest/gtest.h>

#include "devices/rfc2217_telnet.h"
#include "devices/tcp_link.h"

using namespace quintrel;
using namespace quintrel::telnet;

namespace {

// The callbacks capture this, so a copy's decoder would still write into the original; each test
// builds its own in place.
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
    // Chunks of 1 split every escape pair, so the decoder must keep its state between calls; 1000
    // takes the whole wire at once.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 1000u}) {
        Decoded d;
        for (std::size_t i = 0; i < wire.size(); i += chunk)
            d.decoder.feed(wire.data() + i, std::min(chunk, wire.size() - i));
        ASSERT_EQ(d.data.size(), 257u) << "chunk " << chunk;
        for (int v = 0; v < 256; ++v) EXPECT_EQ(d.data[v], v);
        EXPECT_EQ(d.data[256], 0xFF);
        // The 0xFF doubled on the wire is a single 255 in the body.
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

}  // namespace
