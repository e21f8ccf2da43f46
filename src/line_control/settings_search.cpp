#include "line_control/settings_search.h"

#include <algorithm>
#include <cstring>

#include "bus/uart_registers.h"

namespace quintrel {

namespace {
constexpr double kTextShare = 0.8;   // a rate reads as text
constexpr double kAllText = 0.95;     // two rates side by side that read so: the line decodes alike
constexpr double kPartlyText = 0.5;   // a rate worth a second look
constexpr double kPartlyClean = 0.3;  // a format worth a second look
constexpr double kCleanShare = 0.75;  // the best format reads clean...
constexpr double kMargin = 0.2;       // ...and the next best this much less
// The rate phase listens at 7N1, the shortest frame of all: a receiver that has fallen out
// of step with a steady stream of longer frames hunts for the next start bit in the
// sender's frame tail (the eighth data bit of text, parity, stop), where the only falling
// edge is that start bit, and so it is back in step within a few frames.
constexpr int kRateFormat = 0;
constexpr std::uint8_t kLineFaults = uart::kLsrFramingError | uart::kLsrParityError | uart::kLsrBreak;
}  // namespace

bool isTextByte(std::uint8_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr(" \r\n\t.,", c) != nullptr;
}

void LineSample::add(std::uint8_t lsr, std::optional<std::uint8_t> byte, int dataBits) {
    errors.add(lsr);
    if (!byte) return;
    ++bytes;
    textLow7 += isTextByte(*byte & 0x7F);
    const auto data = static_cast<std::uint8_t>(*byte & ((1u << dataBits) - 1));
    clean += !(lsr & kLineFaults) && isTextByte(data);
}

SettingsSearch::SettingsSearch(std::int16_t baudCount) : rate_(baudCount) {}

// Formats in the order tried: 7N1, 7E1, 7O1, 8N1, 8E1, 8O1.
LineSetting SettingsSearch::formatSetting(int format, std::int16_t baudIndex) {
    return LineSetting{baudIndex, static_cast<std::int16_t>(format < 3 ? 3 : 4), static_cast<std::int16_t>(format % 3 + 1)};
}

LineSetting SettingsSearch::current() const {
    return formatSetting(inFormats_ ? format_ : kRateFormat, rate_);
}

LineSetting SettingsSearch::best() const { return formatSetting(bestFormat_, rate_); }

SettingsSearch::Verdict SettingsSearch::take(const LineSample& sample) {
    ++steps_;
    return inFormats_ ? takeFormat(sample) : takeRate(sample);
}

// Rates that read as text one after the other: the one that reads best, unless two side by
// side both read as nothing but text.
//
// Noise can throw the receiver out of step with the frames of a steady stream, and some
// texts keep it there for a while, so that even the right rate reads as garbage: until a
// rate has read as text, one that reads as partly text gets a second look, and the better
// look counts.
SettingsSearch::Verdict SettingsSearch::takeRate(const LineSample& sample) {
    if (steps_ == 1 && !sample.heard()) return Verdict::nothingHeard;
    const int look = kRateFormat;
    const double share = sample.bytes >= kMinBytes ? sample.textShare() : 0.0;
    if (!secondLook_ || share >= firstLookShare_) {
        looks_.shares[look] = sample.bytes >= kMinBytes ? sample.cleanShare() : 0.0;
        looks_.bytes[look] = sample.bytes;
        looks_.tried[look] = true;
    }
    const double best = secondLook_ ? std::max(share, firstLookShare_) : share;
    const bool text = best >= kTextShare;
    if (!text && !secondLook_ && !textRate_ && share >= kPartlyText) {
        secondLook_ = true;
        firstLookShare_ = share;
        return Verdict::searching;
    }
    secondLook_ = false;
    if (text && textRate_ && best >= kAllText && textRateShare_ >= kAllText && *textRate_ == rate_ + 1)
        return Verdict::alike;
    if (text && (!textRate_ || best > textRateShare_)) {
        textRate_ = rate_;
        textRateShare_ = best;
        textRateLooks_ = looks_;
    }
    looks_ = {};
    if (textRate_ && (!text || rate_ == 1)) {
        rate_ = *textRate_;
        inFormats_ = true;
        shares_ = textRateLooks_.shares;
        bytes_ = textRateLooks_.bytes;
        tried_ = textRateLooks_.tried;
        format_ = nextFormat(0);
        return Verdict::searching;
    }
    if (rate_ == 1) return Verdict::unclear;
    --rate_;
    return Verdict::searching;
}

int SettingsSearch::nextFormat(int from) const {
    while (from < kFormats && tried_[from]) ++from;
    return from;
}

// When no format is clearly best, those that read partly clean get a second sample, added
// to the first. A rate whose formats none reads clean even so was text by chance: the
// rates below it are next.
SettingsSearch::Verdict SettingsSearch::takeFormat(const LineSample& sample) {
    if (formatsAgain_) {
        const int bytes = bytes_[format_] + sample.bytes;
        const double clean = shares_[format_] * bytes_[format_] + sample.clean;
        shares_[format_] = bytes >= kMinBytes ? clean / bytes : 0.0;
        bytes_[format_] = bytes;
    } else {
        shares_[format_] = sample.bytes >= kMinBytes ? sample.cleanShare() : 0.0;
        bytes_[format_] = sample.bytes;
    }
    tried_[format_] = true;
    format_ = nextFormat(format_);
    if (format_ < kFormats) return Verdict::searching;
    const Verdict verdict = judgeFormats();
    if (verdict != Verdict::unclear) return verdict;
    if (!formatsAgain_) {
        formatsAgain_ = true;
        for (int f = 0; f < kFormats; ++f) tried_[f] = shares_[f] < kPartlyClean;
        format_ = nextFormat(0);
        if (format_ < kFormats) return Verdict::searching;
    }
    if (bestShare() >= kCleanShare || rate_ == 1) return verdict;
    resumeRates();
    return Verdict::searching;
}

void SettingsSearch::resumeRates() {
    inFormats_ = false;
    formatsAgain_ = false;
    looks_ = {};
    textRate_.reset();
    tried_ = {};
    shares_ = {};
    bytes_ = {};
    --rate_;
}

SettingsSearch::Verdict SettingsSearch::judgeFormats() {
    bestFormat_ = 0;
    for (int f = 1; f < kFormats; ++f)
        if (shares_[f] > shares_[bestFormat_]) bestFormat_ = f;
    secondFormat_ = bestFormat_ == 0 ? 1 : 0;
    for (int f = 0; f < kFormats; ++f)
        if (f != bestFormat_ && shares_[f] > shares_[secondFormat_]) secondFormat_ = f;
    secondShare_ = shares_[secondFormat_];
    // A format that heard nothing (the line fell silent) counts against itself, not for
    // the others: the best is no clearer for it.
    const bool allHeard = std::all_of(bytes_.begin(), bytes_.end(), [](int bytes) { return bytes > 0; });
    const bool clear = allHeard && bestShare() >= kCleanShare && bestShare() - secondShare_ >= kMargin;
    return clear ? Verdict::found : Verdict::unclear;
}

}  // namespace quintrel
