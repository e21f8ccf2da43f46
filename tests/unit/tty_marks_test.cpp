#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/tty_marks.h"
#include "bus/line_tap.h"

using namespace quintrel;

namespace {

// What a tty's marked input decodes to, given as the reads that brought it: each decoded
// byte with its faults ("41", "00 BF" for break and framing, "41 FP" for framing or parity).
std::string decoded(const std::vector<std::string>& reads) {
    // One decoder serves all the reads, because a mark may be cut between them: FF 00 yields
    // nothing until the next read brings 43, which comes out as "43FP".
    TtyMarkDecoder decoder;
    std::string out;
    for (std::string chunk : reads) {
        std::vector<std::uint8_t> data(chunk.begin(), chunk.end()), flags(chunk.size());
        // Decoding is done in place and can shrink the data, so only the first n entries count: FF
        // 00 00 leaves one byte.
        const std::size_t n = decoder.decode(data.data(), data.size(), flags.data());
        for (std::size_t i = 0; i < n; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", data[i]);
            out += out.empty() ? "" : " ";
            out += hex;
            if (flags[i] & line_flags::kBreak) out += "B";
            if (flags[i] & line_flags::kFraming) out += "F";
            if (flags[i] & line_flags::kParity) out += "P";
        }
    }
    return out;
}

TEST(TtyMarkDecoder, UndoesTheKernelsMarksAcrossReads) {
    using R = std::vector<std::string>;
    struct Case {
        const char* what;
        R reads;
        const char* bytes;
    };
    // Strings holding a zero byte need an explicit length, or they would end there.
    const Case cases[] = {
        {"plain bytes", R{"AB"}, "41 42"},
        {"a doubled 0xFF", R{std::string("A\xff\xff" "B")}, "41 FF 42"},
        {"a break", R{std::string("\xff\x00\x00", 3)}, "00BF"},
        {"a byte with a fault", R{std::string("\xff\x00" "A", 3)}, "41FP"},
        {"two breaks in a row", R{std::string("\xff\x00\x00\xff\x00\x00", 6)}, "00BF 00BF"},
        {"a mark cut after 0xFF", R{"A\xff", std::string("\xff" "B")}, "41 FF 42"},
        {"a mark cut after 0xFF 0x00", R{std::string("\xff\x00", 2), "C"}, "43FP"},
        {"a mark cut into three reads", R{"\xff", std::string("\x00", 1), std::string("\x00", 1)}, "00BF"},
        {"0xFF and a byte the kernel does not send after it", R{"\xff" "A"}, "41"},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.reads), c.bytes) << c.what;
}

}  // namespace
