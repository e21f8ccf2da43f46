#pragma once
#include <cstdint>
#include <optional>

namespace quintrel {

// Time in nanoseconds on a monotonic scale. Devices and pacing take the time from
// an injected clock so that tests can run on a manual one.
using Nanos = std::int64_t;

constexpr Nanos kMillisecond = 1'000'000;
constexpr Nanos kSecond = 1'000'000'000;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Nanos now() const = 0;
};

class MonotonicClock final : public Clock {
public:
    Nanos now() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    Nanos now() const override { return current_; }
    void advance(Nanos by) { current_ += by; }
    void set(Nanos to) { current_ = to; }

private:
    Nanos current_ = 0;
};

// The time of the loop pass under way: taken from a source clock once as a pass starts (the
// pacer sets it) and after each wait for a key, so that the many looks within one pass
// cost no clock read and agree with each other.
class PassClock final : public Clock {
public:
    explicit PassClock(const Clock& source) : source_(source), current_(source.now()) {}
    Nanos now() const override { return current_; }
    void set(Nanos to) { current_ = to; }
    void refresh() { current_ = source_.now(); }

private:
    const Clock& source_;
    Nanos current_;
};

// The earlier of two wake times; none counts as never.
inline std::optional<Nanos> earlierOf(std::optional<Nanos> a, std::optional<Nanos> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

}  // namespace quintrel
