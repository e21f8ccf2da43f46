#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "core/program_state.h"

namespace quintrel {

// What arrived at one setting while the find listened.
struct LineSample {
    int bytes = 0;
    int textLow7 = 0;  // bytes whose low seven bits are text: true at the right rate in any format
    int clean = 0;     // bytes without framing, parity or break whose data bits are text
    LineErrorCounts errors;

    // One line-status reading, with the byte it let the find read, if any.
    void add(std::uint8_t lsr, std::optional<std::uint8_t> byte, int dataBits);
    bool heard() const { return bytes > 0 || errors.any(); }
    double textShare() const { return bytes ? static_cast<double>(textLow7) / bytes : 0.0; }
    double cleanShare() const { return bytes ? static_cast<double>(clean) / bytes : 0.0; }
};

// Letters, digits, blanks, line ends and the common punctuation of text.
bool isTextByte(std::uint8_t c);

// A setting the find tries: an index into each of the menu's tables (one stop bit).
struct LineSetting {
    std::int16_t baudIndex = 0;
    std::int16_t wordLengthIndex = 0;  // 3 = 7 bits, 4 = 8 bits
    std::int16_t parityIndex = 0;      // 1 none, 2 even, 3 odd
    bool operator==(const LineSetting&) const = default;
};

// The order of the find and its judgement. First the rates, from the fastest down, at 7N1:
// at the right rate the low seven bits of what arrives are text whatever the format, at a
// wrong one they are not. Of the rates in a row that read as text the best is taken, once
// the next slower one does not; two side by side that read as nothing but text mean the
// line decodes alike at every setting.
// Then the six formats at that rate, judged by the share of clean text bytes.
class SettingsSearch {
public:
    enum class Verdict { searching, found, nothingHeard, alike, unclear };
    static constexpr int kFormats = 6;
    static constexpr int kSampleBytes = 12;
    static constexpr int kMinBytes = 6;  // fewer never make a rate, and a sample waits for more

    // Starts at the fastest of the table's `baudCount` rates, index baudCount.
    explicit SettingsSearch(std::int16_t baudCount);
    LineSetting current() const;
    // Takes what arrived at the current setting and moves on.
    Verdict take(const LineSample& sample);
    int steps() const { return steps_; }
    // After a verdict of found: the setting and how sure the find is.
    LineSetting best() const;
    double bestShare() const { return shares_[bestFormat_]; }
    double secondShare() const { return secondShare_; }
    int secondFormat() const { return secondFormat_; }
    int bytesAtBest() const { return bytes_[bestFormat_]; }

    static LineSetting formatSetting(int format, std::int16_t baudIndex);

private:
    Verdict takeRate(const LineSample& sample);
    Verdict takeFormat(const LineSample& sample);
    Verdict judgeFormats();
    int nextFormat(int from) const;
    void resumeRates();

    std::int16_t rate_;                // the rate being tried, or the one found
    std::optional<std::int16_t> textRate_;
    double textRateShare_ = 0;
    bool secondLook_ = false;
    double firstLookShare_ = 0;
    // What the looks at a rate found at the formats they listened at.
    struct Looks {
        std::array<double, kFormats> shares{};
        std::array<int, kFormats> bytes{};
        std::array<bool, kFormats> tried{};
    };
    Looks looks_;
    Looks textRateLooks_;
    bool inFormats_ = false;
    int format_ = 0;
    std::array<double, kFormats> shares_{};
    std::array<int, kFormats> bytes_{};
    std::array<bool, kFormats> tried_{};
    bool formatsAgain_ = false;  // the second round of the formats worth another look
    int bestFormat_ = 0;
    int secondFormat_ = 0;
    double secondShare_ = 0;
    int steps_ = 0;
};

}  // namespace quintrel
