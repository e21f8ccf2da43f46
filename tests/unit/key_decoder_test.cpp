#include <gtest/gtest.h>

#include "terminal/key_decoder.h"

using namespace quintrel;

namespace {

constexpr Nanos kTimeout = KeyDecoder::kEscapeTimeout;

std::vector<KeyPress> takeAll(KeyDecoder& d, Nanos now) {
    std::vector<KeyPress> out;
    KeyPress k;
    while (d.next(k, now)) out.push_back(k);
    return out;
}

// Every key the bytes make once the terminal has gone quiet after them.
std::vector<KeyPress> decodeAll(const std::string& bytes,
                                KeyDecoder::Dialect dialect = KeyDecoder::Dialect::standard) {
    KeyDecoder d(dialect);
    d.feed(bytes, 0);
    auto out = takeAll(d, 0);
    for (auto k : takeAll(d, kTimeout)) out.push_back(k);
    return out;
}

// The keys of those the PC keyboard has (a character outside its set is the VT console's).
std::vector<KeyPress> pcKeysOf(const std::vector<KeyPress>& keys) {
    std::vector<KeyPress> out;
    for (const KeyPress& k : keys)
        if (k.onPcKeyboard()) out.push_back(k);
    return out;
}

struct DecodeCase {
    std::string bytes;
    KeyPress key;
};

void expectEachIsOneKey(const std::vector<DecodeCase>& cases,
                        KeyDecoder::Dialect dialect = KeyDecoder::Dialect::standard) {
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const auto keys = decodeAll(c.bytes, dialect);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0], c.key);
    }
}

TEST(KeyDecoder, TerminalSequencesGivePcKeys) {
    expectEachIsOneKey({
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
        {"\x1b[Z", scanKey(scan::kShiftTab)}, {"\x1b[1;2Z", scanKey(scan::kShiftTab)},
    });
}

// A complete sequence the tables do not know is still a key, without a character code:
// it ends the introduction page and is sent as the byte 0 like any other such key.
TEST(KeyDecoder, UnknownCompleteSequencesAreKeysWithoutACode) {
    expectEachIsOneKey({
        {"\x1b[E", unknownKey()},       {"\x1bOE", unknownKey()},        {"\x1b[25~", unknownKey()},
        {"\x1b[34~", unknownKey()},     {"\x1b[1;2Q", functionKey(2)},  {"\x1b[15;5~", functionKey(5)},
        {"\x1b[27;5;9~", unknownKey()}, {"\x1b[9u", unknownKey()},       {"\x1b[>1;2x", unknownKey()},
        {"\x1b[[F", unknownKey()},      {"\x1bO2Z", scanKey(scan::kShiftTab)},
    });
    // The marks around pasted text are no key presses: the text comes through as typed.
    EXPECT_EQ(decodeAll("\x1b[200~ab\x1b[201~"), (std::vector<KeyPress>{charKey('a'), charKey('b')}));
}

// Alt+key is Esc and the key's byte in one read: a key with no code and the PC key's scan
// code. Esc at the end of one read and the byte in the next are Esc, then that key.
TEST(KeyDecoder, EscapeAndAPrintableByteInOneReadIsAlt) {
    expectEachIsOneKey({
        {"\x1b" "a", scanKey(30)}, {"\x1b" "A", scanKey(30)},  {"\x1bq", scanKey(16)},  {"\x1bm", scanKey(50)},
        {"\x1b" "1", scanKey(120)}, {"\x1b" "0", scanKey(129)}, {"\x1b=", scanKey(131)}, {"\x1b/", scanKey(53)},
        {"\x1b ", scanKey(57)},    {"\x1b[", scanKey(26)},  {"\x1bO", scanKey(24)},  {"\x1b~", scanKey(41)},
        {"\x1b\\", scanKey(43)},  {"\x1b\"", scanKey(40)},
    });
    KeyDecoder d;
    d.feed("\x1b", 0);
    d.feed("a", kMillisecond);
    EXPECT_EQ(takeAll(d, kMillisecond), (std::vector<KeyPress>{charKey(27), charKey('a')}));
    d.feed("\x1b", 0);
    d.feed("[A", kMillisecond);  // a sequence split over two reads is still the key
    EXPECT_EQ(takeAll(d, kMillisecond), std::vector<KeyPress>{scanKey(scan::kUp)});
    d.feed("x\x1b", 0);
    d.feed("\x1b" "b", kMillisecond);  // Esc ended the first read; Alt+b was the second
    EXPECT_EQ(takeAll(d, kMillisecond), (std::vector<KeyPress>{charKey('x'), charKey(27), scanKey(48)}));
}

// Application keypad mode: 8, 4, 6 and 2 are the arrows (so also with Num Lock on), the
// other keys their characters.
TEST(KeyDecoder, KeypadInApplicationModeGivesArrowsAndCharacters) {
    expectEachIsOneKey({
        {"\x1bOx", scanKey(scan::kUp)},  {"\x1bOt", scanKey(scan::kLeft)}, {"\x1bOv", scanKey(scan::kRight)},
        {"\x1bOr", scanKey(scan::kDown)}, {"\x1bO2x", scanKey(scan::kUp)},   {"\x1bO5r", scanKey(scan::kDown)},
        {"\x1bOp", charKey('0')}, {"\x1bOq", charKey('1')}, {"\x1bOs", charKey('3')}, {"\x1bOu", charKey('5')},
        {"\x1bOw", charKey('7')}, {"\x1bOy", charKey('9')}, {"\x1bOn", charKey('.')}, {"\x1bOk", charKey('+')},
        {"\x1bOl", charKey('+')}, {"\x1bOm", charKey('-')}, {"\x1bOj", charKey('*')}, {"\x1bOo", charKey('/')},
        {"\x1bOX", charKey('=')}, {"\x1bOM", charKey(13)},
    });
}

// On the Linux console ESC O Q, R, S come from the keypad; its F-keys use ESC [ [.
TEST(KeyDecoder, LinuxConsoleKeypadIsNotTakenForFunctionKeys) {
    const auto console = KeyDecoder::Dialect::linuxConsole;
    expectEachIsOneKey({{"\x1bOQ", charKey('/')}, {"\x1bOR", charKey('*')}, {"\x1bOS", charKey('-')},
                        {"\x1bOl", charKey('+')}, {"\x1bOx", scanKey(scan::kUp)}, {"\x1b[[B", functionKey(2)},
                        {"\x1bOA", scanKey(scan::kUp)}},
                       console);
    EXPECT_EQ(decodeAll("\x1bOPa", console), std::vector<KeyPress>{charKey('a')});  // Num Lock
}

TEST(KeyDecoder, EscapeBeforeWhatIsNoSequence) {
    EXPECT_EQ(decodeAll("\x1b\r"), (std::vector<KeyPress>{charKey(27), charKey(13)}));
    EXPECT_EQ(decodeAll("\x1b\x1b[A"), (std::vector<KeyPress>{charKey(27), scanKey(scan::kUp)}));
    // A control character cannot end a sequence: the keys were Alt+O or Alt+[ and what followed.
    EXPECT_EQ(decodeAll("\x1bO\r"), (std::vector<KeyPress>{scanKey(24), charKey(13)}));
    EXPECT_EQ(decodeAll("\x1b[1\r"), (std::vector<KeyPress>{scanKey(26), charKey('1'), charKey(13)}));
    EXPECT_EQ(pcKeysOf(decodeAll("\xe2\x82\xac")), std::vector<KeyPress>{});  // no such PC character
}

// Parameters that would overflow an int are an unknown key; 2^32 + 2 must not wrap round
// to Insert.
TEST(KeyDecoder, HugeParametersSaturateInsteadOfOverflowing) {
    const std::vector<KeyPress> unknownThenA{unknownKey(), charKey('a')};
    EXPECT_EQ(decodeAll("\x1b[99999999999~a"), unknownThenA);
    EXPECT_EQ(decodeAll("\x1b[4294967298~a"), unknownThenA);
    EXPECT_EQ(decodeAll("\x1b[99999999999;5~a"), unknownThenA);
    EXPECT_EQ(decodeAll("\x1b[1;99999999999D"), std::vector<KeyPress>{scanKey(scan::kLeft)});
}

TEST(KeyDecoder, UnfinishedSequenceIsReleasedExactlyAtTheTimeout) {
    const Nanos t0 = 5 * kMillisecond;
    KeyDecoder d;
    KeyPress k;
    d.feed("\x1b", t0);
    EXPECT_FALSE(d.next(k, t0));
    EXPECT_EQ(d.releaseTime(), t0 + kTimeout);
    EXPECT_FALSE(d.next(k, t0 + kTimeout - 1));
    ASSERT_TRUE(d.next(k, t0 + kTimeout));
    EXPECT_EQ(k, charKey(27));
    EXPECT_EQ(d.releaseTime(), std::nullopt);

    // The rest of the sequence just before the timeout completes it.
    d.feed("\x1b", t0);
    d.feed("[A", t0 + kTimeout - 1);
    EXPECT_EQ(takeAll(d, t0 + kTimeout - 1), std::vector<KeyPress>{scanKey(scan::kUp)});

    // Each new byte starts the silence again.
    d.feed("\x1b", t0);
    d.feed("[", t0 + kTimeout - 1);
    EXPECT_EQ(takeAll(d, t0 + kTimeout), std::vector<KeyPress>{});
    EXPECT_EQ(takeAll(d, t0 + 2 * kTimeout - 1),
              (std::vector<KeyPress>{charKey(27), charKey('[')}));
}

// In a terminal that does not speak UTF-8, é is the single byte 0xE9: a lead byte that
// never gets its continuation. It becomes its own key and does not hold back the next.
TEST(KeyDecoder, LoneUtf8LeadByteIsReleasedAtTheTimeout) {
    const Nanos t0 = kMillisecond;
    KeyDecoder d;
    KeyPress k;
    d.feed("\xe9", t0);
    EXPECT_FALSE(d.next(k, t0 + kTimeout - 1));
    EXPECT_EQ(d.releaseTime(), t0 + kTimeout);
    d.feed("", t0 + kTimeout - 1);  // an empty read is no byte
    EXPECT_EQ(takeAll(d, t0 + kTimeout), std::vector<KeyPress>{charKey(130)});

    d.feed("\xe9", t0);
    d.feed("\r", t0 + kMillisecond);  // not a continuation byte: é was a key of its own
    EXPECT_EQ(takeAll(d, t0 + kMillisecond), (std::vector<KeyPress>{charKey(130), charKey(13)}));

    EXPECT_EQ(decodeAll("\xe9\r"), (std::vector<KeyPress>{charKey(130), charKey(13)}));
    EXPECT_EQ(decodeAll("\xa3"), std::vector<KeyPress>{charKey(156)});  // a lone £
    EXPECT_EQ(pcKeysOf(decodeAll("\xc0\xaf")), std::vector<KeyPress>{});  // overlong '/': not '/'
}

// Keys come out in order however the bytes are split, also across the points where the
// decoder folds back its read offset.
TEST(KeyDecoder, LongInputInSmallReadsKeepsEveryKeyInOrder) {
    const std::string unit = "ab\x1b[Ac\xc3\xa9\x1bOx";
    const std::vector<KeyPress> unitKeys{charKey('a'), charKey('b'), scanKey(scan::kUp), charKey('c'),
                                         charKey(130), scanKey(scan::kUp)};
    std::string input;
    std::vector<KeyPress> expected;
    for (int i = 0; i < 2000; ++i) {
        input += unit;
        expected.insert(expected.end(), unitKeys.begin(), unitKeys.end());
    }
    KeyDecoder d;
    std::vector<KeyPress> got;
    for (std::size_t at = 0; at < input.size(); at += 7) {
        d.feed(std::string_view(input).substr(at, 7), 0);
        for (auto k : takeAll(d, 0)) got.push_back(k);
        if (at % 700 == 0) {
            EXPECT_LT(d.pendingBytes(), 16u);
        }
    }
    EXPECT_EQ(got, expected);
}

}  // namespace
