#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "terminal/cp437.h"

using namespace quintrel;

TEST(Cp437, MatchesTheReferenceTable) {
    std::ifstream in(std::string(QUINTREL_TEST_DATA_DIR) + "/cp437.tsv");
    ASSERT_TRUE(in) << "the reference table belongs in tests/data";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int code = 0;
        std::string cp;
        fields >> code >> cp;
        EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(code)), std::stoul(cp.substr(2), nullptr, 16)) << code;
        ++rows;
    }
    EXPECT_EQ(rows, 256);
}

TEST(Cp437, FrameAndArrowsHaveAsciiStandIns) {
    for (int code : {201, 205, 187, 186, 188, 200}) EXPECT_NE(asciiStandIn(static_cast<std::uint8_t>(code)), '?');
    EXPECT_EQ(asciiStandIn(24), '^');
    EXPECT_EQ(asciiStandIn(25), 'v');
    EXPECT_EQ(asciiStandIn(26), '>');
    EXPECT_EQ(asciiStandIn(27), '<');
    EXPECT_EQ(asciiStandIn('A'), 'A');
}

TEST(Cp437, TypedCharactersMapBack) {
    EXPECT_EQ(unicodeToCp437(U'é'), 130);
    EXPECT_EQ(unicodeToCp437(U'A'), 'A');
    EXPECT_FALSE(unicodeToCp437(U'€'));
}
