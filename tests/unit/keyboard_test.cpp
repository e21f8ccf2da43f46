#include <gtest/gtest.h>

#include "core/key_traps.h"
#include "platform/key_decoder.h"
#include "platform/keyboard.h"
#include "support/scenario.h"

using namespace quintrel;

namespace {

std::vector<KeyPress> decodeAll(const std::string& bytes, bool quiet = true) {
    KeyDecoder d;
    d.feed(bytes);
    std::vector<KeyPress> out;
    KeyPress k;
    while (d.next(k)) out.push_back(k);
    if (quiet) {
        d.flushIncomplete();
        while (d.next(k)) out.push_back(k);
    }
    return out;
}

TEST(KeyDecoder, TerminalSequencesGivePcKeys) {
    struct Case {
        std::string bytes;
        KeyPress key;
    };
    const Case cases[] = {
        {"\x1bOP", functionKey(1)},     {"\x1bOQ", functionKey(2)},      {"\x1bOR", functionKey(3)},
        {"\x1bOS", functionKey(4)},     {"\x1b[15~", functionKey(5)},    {"\x1b[21~", functionKey(10)},
        {"\x1b[23~", functionKey(11)},  {"\x1b[24~", functionKey(12)},   {"\x1b[11~", functionKey(1)},
        {"\x1b[[A", functionKey(1)},    {"\x1b[[E", functionKey(5)},     {"\x1b[A", scanKey(scan::kUp)},
        {"\x1bOB", scanKey(scan::kDown)}, {"\x1b[C", scanKey(scan::kRight)}, {"\x1b[D", scanKey(scan::kLeft)},
        {"\x1b[1;5D", scanKey(scan::kLeft)}, {"\x1b[1;2P", functionKey(1)}, {"\x1b[H", scanKey(scan::kHome)},
        {"\x1b[1~", scanKey(scan::kHome)}, {"\x1b[4~", scanKey(scan::kEnd)}, {"\x1b[F", scanKey(scan::kEnd)},
        {"\x1b[2~", scanKey(scan::kInsert)}, {"\x1b[3~", scanKey(scan::kDelete)},
        {"\x1b[5~", scanKey(scan::kPageUp)}, {"\x1b[6~", scanKey(scan::kPageDown)},
        {"\r", charKey(13)}, {"\x7f", charKey(8)}, {"\x08", charKey(8)}, {"\x03", charKey(3)},
        {std::string("\0", 1), scanKey(scan::kCtrl2)}, {"\xc3\xa9", charKey(130)},
        {"\x1bOx", charKey('8')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const auto keys = decodeAll(c.bytes);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0], c.key);
    }
}

TEST(KeyDecoder, LoneEscapeWaitsForSilence) {
    KeyDecoder d;
    d.feed("\x1b");
    KeyPress k;
    EXPECT_FALSE(d.next(k));
    EXPECT_TRUE(d.incomplete());
    d.feed("[A");  // the rest of the sequence arrives
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, scanKey(scan::kUp));

    d.feed("\x1b");
    EXPECT_FALSE(d.next(k));
    d.flushIncomplete();
    ASSERT_TRUE(d.next(k));
    EXPECT_EQ(k, charKey(27));
}

TEST(KeyDecoder, EscapeThenCharacterAndUnknownSequences) {
    EXPECT_EQ(decodeAll("\x1bx"), (std::vector<KeyPress>{charKey(27), charKey('x')}));
    EXPECT_EQ(decodeAll("\x1b[200~ab"), (std::vector<KeyPress>{charKey('a'), charKey('b')}));
    EXPECT_EQ(decodeAll("\x1b["), (std::vector<KeyPress>{charKey(27), charKey('[')}));
    EXPECT_EQ(decodeAll("\xe2\x82\xac"), std::vector<KeyPress>{});  // no such PC character
}

struct KeyboardTest : ::testing::Test {
    test::ScriptedKeys source;
    Keyboard keyboard{source};
    KeyTrapTable traps;
    void SetUp() override { keyboard.setInterceptor(&traps); }
};

TEST_F(KeyboardTest, PollGivesOneOrTwoCharacters) {
    source.press({charKey('a'), charKey(13), scanKey(scan::kHome)});
    EXPECT_EQ(keyboard.pollKey(), "a");
    EXPECT_EQ(keyboard.pollKey(), "\r");
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x47", 2));
    EXPECT_EQ(keyboard.pollKey(), "");
}

TEST_F(KeyboardTest, KeyWithoutEnabledTrapReachesPollAsTwoCharacters) {
    traps.setKeyHandler(keyF1, [] {});
    source.press(functionKey(1));
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x3b", 2));
}

TEST_F(KeyboardTest, KeyOfEnabledOrHeldTrapNeverReachesPoll) {
    traps.enableKey(keyUp);
    traps.enableKey(keyF2);
    traps.holdKey(keyF2);
    source.press({scanKey(scan::kUp), functionKey(2), charKey('z')});
    EXPECT_EQ(keyboard.pollKey(), "z");
    EXPECT_EQ(keyboard.pollKey(), "");
    EXPECT_TRUE(traps.trap(keyUp).pending);
    EXPECT_TRUE(traps.trap(keyF2).pending);
}

TEST_F(KeyboardTest, WaitKeyConsumesTheWholeKey) {
    source.press({functionKey(4), charKey('q')});
    EXPECT_EQ(keyboard.waitKey(), 0);
    EXPECT_EQ(keyboard.pollKey(), "q");
}

TEST_F(KeyboardTest, PressIsClassifiedAgainstTrapStatesWhenTaken) {
    source.press(scanKey(scan::kDown));
    keyboard.takeInput();              // taken while the trap is disabled: type-ahead
    traps.enableKey(keyDown);
    EXPECT_EQ(keyboard.pollKey(), std::string("\0\x50", 2));
}

}  // namespace
