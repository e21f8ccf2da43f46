// Fuzzes the key decoder as the terminal feeds it: chunks of bytes with time between them.
// Input: records of [gap in ms][length low][length high][bytes...].
// Checks: a terminal that has been quiet for the escape timeout leaves
// nothing held back; input without escapes or multibyte characters comes out byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pacing/clock.h"
#include "terminal/key_decoder.h"

#include "fuzz_check.h"

using namespace quintrel;

namespace {

// The decoder as the terminal key source drives it, with the time of each step. This is
// the one place that knows the decoder's interface: bytes and the time in, keys out; an
// unfinished sequence is released once the terminal has been quiet for the escape timeout.
class TimedDecoder {
public:
    static constexpr Nanos kQuiet = KeyDecoder::kEscapeTimeout;

    void feed(std::string_view bytes, Nanos now) { decoder_.feed(bytes, now); }
    bool next(KeyPress& key, Nanos now) { return decoder_.next(key, now); }
    // True while bytes wait in the decoder, complete or not.
    bool holding() const { return decoder_.pendingBytes() > 0; }

private:
    KeyDecoder decoder_;
};

void takeKeys(TimedDecoder& decoder, Nanos now, std::vector<KeyPress>& keys) {
    KeyPress key;
    while (decoder.next(key, now)) keys.push_back(key);
}

KeyPress plainKey(unsigned char c) {
    if (c == 0x7F) return charKey(8);
    if (c == 0) return scanKey(scan::kCtrl2);
    return charKey(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TimedDecoder decoder;
    std::vector<KeyPress> keys;
    std::string all;
    Nanos now = 0;
    std::size_t i = 0;
    while (i + 3 <= size) {
        now += static_cast<Nanos>(data[i]) * kMillisecond;
        const std::size_t length = data[i + 1] | (static_cast<std::size_t>(data[i + 2]) << 8);
        i += 3;
        const std::size_t take = length < size - i ? length : size - i;
        takeKeys(decoder, now, keys);  // what the quiet gap released
        const std::string_view chunk(reinterpret_cast<const char*>(data + i), take);
        decoder.feed(chunk, now);
        all.append(chunk);
        takeKeys(decoder, now, keys);
        i += take;
    }
    takeKeys(decoder, now + TimedDecoder::kQuiet, keys);
    FUZZ_REQUIRE(!decoder.holding());
    FUZZ_REQUIRE(keys.size() <= all.size());

    bool plain = true;
    for (unsigned char c : all) plain = plain && c != 0x1B && c < 0x80;
    if (plain) {
        FUZZ_REQUIRE(keys.size() == all.size());
        for (std::size_t k = 0; k < keys.size(); ++k) FUZZ_REQUIRE(keys[k] == plainKey(static_cast<unsigned char>(all[k])));
    }
    return 0;
}
