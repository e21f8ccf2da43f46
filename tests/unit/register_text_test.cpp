// The text forms of register values: a byte in hexadecimal, an LCR's line format.
#include <gtest/gtest.h>

#include "bus/register_text.h"
#include "bus/uart_registers.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

TEST(RegisterText, AByteIsTwoUppercaseDigitsHighFirst) {
    EXPECT_EQ(formatHex2(0), "00");
    EXPECT_EQ(formatHex2(10), "0A");
    EXPECT_EQ(formatHex2(0xC3), "C3");
    EXPECT_EQ(formatHex2(255), "FF");
    EXPECT_EQ(formatHex2(0x1C3), "C3");  // only the low byte
}

TEST(RegisterText, EveryLineFormatReadsBackAsTheSameLcr) {
    for (int lcr = 0; lcr < 0x40; ++lcr) {
        // Without parity enabled, the even and stick bits say nothing.
        const int meaningful = (lcr & kLcrParityEnable) ? lcr : lcr & ~(kLcrEvenParity | kLcrStickParity);
        const std::string text = lineFormatText(static_cast<std::uint8_t>(lcr));
        const auto back = parseLineFormat(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, meaningful) << text;
    }
    EXPECT_EQ(lineFormatText(0x1A), "7E1");
    EXPECT_EQ(lineFormatText(0x04), "5N1.5");
    EXPECT_EQ(lineFormatText(0x2B | kLcrBreak | kLcrDlab), "8M1");
}

// Every model of a port starts from these: the frame format's defaults are the same line.
TEST(RegisterText, TheFirmwareDefaultIs9600BaudAnd8N1) {
    EXPECT_EQ(rateOfDivisor(kFirmwareDivisor), 9600u);
    EXPECT_EQ(kFirmwareDivisor, 12);
    EXPECT_EQ(lineFormatText(kFirmwareLcr), "8N1");
    EXPECT_EQ(FrameFormat{}, FrameFormat::fromRegisters(kFirmwareLcr, kFirmwareDivisor));
    for (int bits = 5; bits <= 8; ++bits) EXPECT_EQ(wordLengthOf(wordLengthBits(bits) | 0xFC), bits);
}

TEST(RegisterText, TextsThatNameNoFormatAreRefused) {
    for (const char* text : {"", "8N", "9N1", "4N1", "8X1", "8N3", "5N2", "8N1.5", "8N1 ", "8n1x"})
        EXPECT_FALSE(parseLineFormat(text)) << '"' << text << '"';
    EXPECT_EQ(parseLineFormat("7e1"), parseLineFormat("7E1"));
}

}  // namespace
