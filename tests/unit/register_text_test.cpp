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

TEST(RegisterText, ClocksReadAndWrittenInHzKhzAndMhz) {
    struct Case {
        const char* text;
        std::uint32_t hz;
        const char* shown;
    };
    const Case cases[] = {
        {"1843200", 1'843'200, "1.8432 MHz"}, {"1.8432M", 1'843'200, "1.8432 MHz"}, {"14.7456MHz", 14'745'600, "14.7456 MHz"},
        {"48M", 48'000'000, "48 MHz"},        {"3686.4k", 3'686'400, "3.6864 MHz"},  {"800Hz", 800, "800 Hz"},
        {"921.6kHz", 921'600, "921.6 kHz"},   {"200M", 200'000'000, "200 MHz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseClock(c.text), c.hz) << c.text;
        EXPECT_EQ(clockText(c.hz), c.shown) << c.text;
    }
    for (const char* text : {"", "M", ".", "48.M.", "1.5Hz", "799", "200.000001M", "4e7", "48 M", "-48M", "99999999999999"})
        EXPECT_FALSE(parseClock(text)) << '"' << text << '"';
}

TEST(RegisterText, RatesAndDivisorsAtAClock) {
    EXPECT_EQ(rateOfDivisor(1047), 110u);  // the PC's own clock by default
    EXPECT_EQ(rateOfDivisor(1, 14'745'600), 921600u);
    EXPECT_EQ(rateOfDivisor(1, 48'000'000), 3000000u);
    EXPECT_EQ(divisorOfRate(9600, 48'000'000), 313);  // 312.5, rounded up
    EXPECT_TRUE(clockMakes(48'000'000, 1'500'000));
    EXPECT_FALSE(clockMakes(48'000'000, 921'600));
    EXPECT_FALSE(clockMakes(kPcClock, 1));  // a divisor beyond 16 bits
    EXPECT_EQ(FrameFormat::fromRegisters(0x03, 1, 48'000'000).frameNanos(), 3333);  // 10 bits at 3 Mbaud
    EXPECT_EQ(FrameFormat::fromRegisters(0x03, 8, 14'745'600).frameNanos(), FrameFormat::fromRegisters(0x03, 1).frameNanos());
}

}  // namespace
