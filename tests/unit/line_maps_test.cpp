// The byte maps of --map: what each set makes of a stream in each direction, and the lists
// refused.
#include <gtest/gtest.h>

#include <string>

#include "core/line_maps.h"

using namespace quintrel;
using namespace std::string_literals;

namespace {

LineMaps mapsOf(const char* list) {
    LineMaps maps;
    if (*list) {
        const auto refusal = maps.add(list);
        EXPECT_FALSE(refusal) << list << ": " << *refusal;
    }
    return maps;
}

std::string throughMaps(const LineMaps& maps, bool received, const std::string& in) {
    std::string out;
    for (const char c : in)
        for (const std::uint8_t b : received ? maps.received(static_cast<std::uint8_t>(c)) : maps.sent(static_cast<std::uint8_t>(c)))
            out += static_cast<char>(b);
    return out;
}

TEST(LineMaps, EachSetMapsAStreamInItsDirectionAndLeavesTheOtherAsItIs) {
    const std::string stream = "a\r\nb\nc\rd\x7f\x08z\x00\xff"s;
    struct Case {
        const char* maps;
        std::string received, sent;  // what the stream becomes
    } cases[] = {
        {"", stream, stream},
        {"ICRNL", "a\n\nb\nc\nd\x7f\x08z\x00\xff"s, stream},
        {"IGNCR", "a\nb\ncd\x7f\x08z\x00\xff"s, stream},
        {"INLCR", "a\r\rb\rc\rd\x7f\x08z\x00\xff"s, stream},
        {"INLCRNL", "a\r\r\nb\r\nc\rd\x7f\x08z\x00\xff"s, stream},
        {"ICRNL,INLCR", "a\n\rb\rc\nd\x7f\x08z\x00\xff"s, stream},  // each map sees the byte as it came
        {"IGNCR,INLCRNL", "a\r\nb\r\ncd\x7f\x08z\x00\xff"s, stream},
        {"OCRNL", stream, "a\n\nb\nc\nd\x7f\x08z\x00\xff"s},
        {"OCRCRNL", stream, "a\r\n\nb\nc\r\nd\x7f\x08z\x00\xff"s},
        {"ONLCRNL", stream, "a\r\r\nb\r\nc\rd\x7f\x08z\x00\xff"s},
        {"OCRCRNL,ONLCRNL", stream, "a\r\n\r\nb\r\nc\r\nd\x7f\x08z\x00\xff"s},
        {"ODELBS", stream, "a\r\nb\nc\rd\x08\x08z\x00\xff"s},
        {"OLTU", stream, "A\r\nB\nC\rD\x7f\x08Z\x00\xff"s},
        {"icrnl,Onlcrnl", "a\n\nb\nc\nd\x7f\x08z\x00\xff"s, "a\r\r\nb\r\nc\rd\x7f\x08z\x00\xff"s},
    };
    for (const Case& c : cases) {
        const LineMaps maps = mapsOf(c.maps);
        EXPECT_EQ(throughMaps(maps, true, stream), c.received) << c.maps;
        EXPECT_EQ(throughMaps(maps, false, stream), c.sent) << c.maps;
    }
}

TEST(LineMaps, AListWithABadNameOrTwoMapsOfOneByteIsRefusedWholeWithOneLine) {
    struct Case {
        const char* list;
        const char* reason;
    } cases[] = {
        {"ICRNL,OCRLF", "'OCRLF' is not a map (ICRNL,IGNCR,INLCR,INLCRNL,OCRNL,OCRCRNL,ONLCRNL,ODELBS,OLTU)"},
        {"", "an empty name in ''"},
        {"ICRNL,,OCRNL", "an empty name in 'ICRNL,,OCRNL'"},
        {"ICRNL,", "an empty name"},
        {" ICRNL", "' ICRNL' is not a map"},
        {"ICRNL,IGNCR", "ICRNL and IGNCR both take a received CR: choose one"},
        {"INLCRNL,INLCR", "INLCR and INLCRNL both take a received LF"},
        {"OCRNL,OCRCRNL", "OCRNL and OCRCRNL both take a sent CR"},
    };
    for (const Case& c : cases) {
        LineMaps maps = mapsOf("OLTU");
        const auto refusal = maps.add(c.list);
        ASSERT_TRUE(refusal) << c.list;
        EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
        EXPECT_EQ(refusal->rfind("--map: ", 0), 0u) << *refusal;
        EXPECT_EQ(refusal->find('\n'), std::string::npos);
        EXPECT_EQ(maps, mapsOf("OLTU")) << c.list << ": nothing of a refused list is taken";
    }
}

TEST(LineMaps, ListsAddUpAndAConflictAcrossThemIsRefused) {
    LineMaps maps = mapsOf("INLCR");
    EXPECT_FALSE(maps.add("ONLCRNL,ODELBS"));
    EXPECT_EQ(maps.names(), "INLCR,ONLCRNL,ODELBS");
    const auto refusal = maps.add("INLCRNL");
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("INLCR and INLCRNL"), std::string::npos) << *refusal;
}

TEST(LineMaps, TerminalModeTakesEveryMapButICRNL) {
    EXPECT_EQ(mapsOf("ICRNL,INLCRNL,OCRNL,ODELBS").forTerminalMode().names(), "INLCRNL,OCRNL,ODELBS");
    EXPECT_TRUE(mapsOf("ICRNL").forTerminalMode().empty());
    for (const LineMaps::Info& info : LineMaps::all()) EXPECT_EQ(info.inTerminalMode, info.map != LineMaps::receivedCrAsLf);
}

}  // namespace
