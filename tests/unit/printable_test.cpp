#include <gtest/gtest.h>

#include "platform/printable.h"

using namespace quintrel;

namespace {

TEST(Printable, ControlCharactersAndBrokenUtf8BecomeEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},  // printable UTF-8 passes
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b]0;owned\x07\x1b[2J", "\\e]0;owned\\x07\\e[2J"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},  // U+009B, the one-character CSI
        {"lone \x9b", "lone \\x9b"},
        {"cut \xe2\x94", "cut \\xe2\\x94"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(printable(in), out);
}

}  // namespace
