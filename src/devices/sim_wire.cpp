#include "devices/sim_wire.h"

#include <algorithm>
#include <bit>

namespace quintrel {

using namespace uart;


bool parityBitFor(std::uint8_t byte, const FrameFormat& format) {
    const bool even = format.parityBits & kLcrEvenParity;
    if (format.parityBits & kLcrStickParity) return !even;  // mark with odd, space with even
    // Bits above the data bits are not counted: with 7 data bits the mask is 0x7F, so 0xC1 counts
    // as 0x41, two ones, and its even parity bit is 0.
    const unsigned mask = (1u << format.dataBits) - 1;
    const bool oddOnes = std::popcount(static_cast<unsigned>(byte & mask)) % 2 == 1;
    return even ? oddOnes : !oddOnes;
}

void SimWire::sendFrame(std::uint8_t byte, const FrameFormat& format, Nanos start, std::uint32_t flips) {
    // Levels bit by bit; a change is recorded only where the level changes.
    int bit = 0;
    const auto put = [this, &bit, flips](Nanos at, bool level) {
        if ((flips >> bit++) & 1) level = !level;
        const bool before = levelOf(data_, at, true);
        if (before != level) data_.push_back({at, level});
    };
    // Counted in half bits so that an odd number of them can be sent as stop time: with 8 data
    // bits and parity, data starts at 2, parity at 18 and stop at 20.
    std::int64_t half = 0;
    put(start, false);  // start bit
    half += 2;
    for (int i = 0; i < format.dataBits; ++i, half += 2) put(start + format.halfBitsNanos(half), (byte >> i) & 1);
    if (format.parity) {
        put(start + format.halfBitsNanos(half), parityBitFor(byte, format));
        half += 2;
    }
    put(start + format.halfBitsNanos(half), true);  // stop bits
    // put has already moved bit on, so bit - 1 is the stop bit's index, 9 with 8 data bits and no
    // parity. Without this rise the line would stay at space.
    if ((flips >> (bit - 1)) & 1) put(start + format.halfBitsNanos(half + format.stopHalfBits), true);  // idle after a flipped stop
}

void SimWire::stopSendingAt(Nanos at) {
    while (!data_.empty() && data_.back().at >= at) data_.pop_back();
    if (!levelOf(data_, at, true)) data_.push_back({at, true});
}

void SimWire::setBreak(bool on, Nanos at) {
    if (levelOf(breaks_, at, false) != on) breaks_.push_back({at, on});
}

void SimWire::settleUntil(Nanos t) { settled_ = std::max(settled_, t); }

bool SimWire::levelOf(const std::deque<Change>& changes, Nanos t, bool initial) {
    // The last change at or before t decides. Most asks are about the newest part of the
    // line, a frame being sent or the one just sampled: from the back.
    if (changes.empty()) return initial;
    if (changes.back().at <= t) return changes.back().level;
    if (changes.size() >= 2 && changes[changes.size() - 2].at <= t) return changes[changes.size() - 2].level;
    auto after = std::upper_bound(changes.begin(), changes.end(), t, [](Nanos at, const Change& c) { return at < c.at; });
    return after == changes.begin() ? initial : std::prev(after)->level;
}

bool SimWire::level(Nanos t) const { return levelOf(data_, t, true) && !levelOf(breaks_, t, false); }

void SimWire::levelsAt(const Nanos* times, int count, bool* levels) const {
    const auto after = [](const std::deque<Change>& changes, Nanos t) {
        return std::upper_bound(changes.begin(), changes.end(), t, [](Nanos at, const Change& c) { return at < c.at; });
    };
    auto d = after(data_, times[0]);
    auto b = after(breaks_, times[0]);
    bool data = d == data_.begin() ? true : std::prev(d)->level;
    bool held = b == breaks_.begin() ? false : std::prev(b)->level;
    for (int i = 0; i < count; ++i) {
        for (; d != data_.end() && d->at <= times[i]; ++d) data = d->level;
        for (; b != breaks_.end() && b->at <= times[i]; ++b) held = b->level;
        levels[i] = data && !held;
    }
}

// The level just before `from` is the reference, so a change exactly at `from` counts as an edge.
Nanos SimWire::nextEdge(bool to, Nanos from) const {
    // The line can change only where one of its two inputs changes.
    bool current = level(from - 1);
    auto d = std::lower_bound(data_.begin(), data_.end(), from, [](const Change& c, Nanos t) { return c.at < t; });
    auto b = std::lower_bound(breaks_.begin(), breaks_.end(), from, [](const Change& c, Nanos t) { return c.at < t; });
    while (d != data_.end() || b != breaks_.end()) {
        const Nanos at = std::min(d != data_.end() ? d->at : kNever, b != breaks_.end() ? b->at : kNever);
        // Not reported yet: stopSendingAt could still take back a change past the settled time.
        if (at > settled_) return kNever;
        while (d != data_.end() && d->at == at) ++d;
        while (b != breaks_.end() && b->at == at) ++b;
        const bool now = level(at);
        if (now != current && now == to && at >= from) return at;
        current = now;
    }
    return kNever;
}

// With changes at 10, 20 and 30 and t = 25, the one at 10 goes and the one at 20 stays.
void SimWire::forgetBefore(Nanos t) {
    // Keep the last change before t: it gives the level from then on.
    for (auto* changes : {&data_, &breaks_})
        while (changes->size() > 1 && ((*changes)[1].at <= t || changes->size() > kMaxChanges)) changes->pop_front();
}

void SimReceiver::restartAt(Nanos t) {
    searchFrom_ = t;
    waitForMark_ = false;
}

std::optional<Nanos> SimReceiver::pendingFrameEnd(const SimWire& wire, const FrameFormat& format) const {
    // Decoding on a copy leaves the real receiver's position alone.
    SimReceiver probe = *this;
    if (probe.next(wire, format)) return wire.settledUntil();
    if (probe.waitForMark_) return std::nullopt;  // a break: only its sender ends it
    const Nanos start = wire.nextEdge(false, probe.searchFrom_);
    if (start == SimWire::kNever) return std::nullopt;
    const int bits = 1 + format.dataBits + (format.parity ? 1 : 0);
    return start + format.halfBitsNanos(2 * bits + 1);
}

std::optional<SimReceiver::Frame> SimReceiver::next(const SimWire& wire, const FrameFormat& format) {
    for (;;) {
        if (waitForMark_) {
            const Nanos mark = wire.level(searchFrom_) ? searchFrom_ : wire.nextEdge(true, searchFrom_);
            if (mark == SimWire::kNever) return std::nullopt;
            searchFrom_ = mark;
            waitForMark_ = false;
        }
        const Nanos start = wire.nextEdge(false, searchFrom_);
        if (start == SimWire::kNever) return std::nullopt;
        const int bits = 1 + format.dataBits + (format.parity ? 1 : 0);  // before the stop bit
        const auto sampleAt = [&](int bit) { return start + format.halfBitsNanos(2 * bit + 1); };
        const Nanos stopSample = sampleAt(bits);
        if (stopSample > wire.settledUntil()) return std::nullopt;  // not yet on the line
        // Every bit's middle: the start bit, the data bits, the parity bit and the stop bit.
        constexpr int kMostSamples = 1 + 8 + 1 + 1;
        Nanos times[kMostSamples];
        bool levels[kMostSamples];
        for (int bit = 0; bit <= bits; ++bit) times[bit] = sampleAt(bit);
        wire.levelsAt(times, bits + 1, levels);
        if (levels[0]) {  // a glitch, not a start bit
            searchFrom_ = times[0];
            continue;
        }
        std::uint8_t byte = 0;
        for (int i = 0; i < format.dataBits; ++i)
            if (levels[1 + i]) byte |= static_cast<std::uint8_t>(1u << i);
        const bool parityBit = format.parity && levels[1 + format.dataBits];
        const bool stopBit = levels[bits];
        std::uint8_t errors = 0;
        if (format.parity && parityBit != parityBitFor(byte, format)) errors |= kLsrParityError;
        if (!stopBit) errors |= kLsrFramingError;
        // Space from the start bit through the stop bit: a break, reported as one 0 byte.
        if (byte == 0 && !parityBit && !stopBit) {
            errors |= kLsrBreak;
            waitForMark_ = true;
        }
        searchFrom_ = stopSample;
        return Frame{byte, errors, stopSample};
    }
}

}  // namespace quintrel
