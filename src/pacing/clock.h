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
    // A clock that holds its time (a pass clock, a manual one) answers without a call: the
    // program looks at the time of its pass many times for each byte it takes.
    Nanos now() const { return holds_ ? held_ : read(); }

protected:
    Clock() = default;
    explicit Clock(Nanos held) : holds_(true), held_(held) {}
    // The time of a clock that does not hold it: read from the system at each look.
    virtual Nanos read() const { return held_; }
    void hold(Nanos to) { held_ = to; }

private:
    bool holds_ = false;
    Nanos held_ = 0;
};

class MonotonicClock final : public Clock {
private:
    Nanos read() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    ManualClock() : Clock(Nanos{0}) {}
    void advance(Nanos by) { hold(now() + by); }
    void set(Nanos to) { hold(to); }
};

// The time of the loop pass under way: taken from a source clock once as a pass starts (the
// pacer sets it) and after each wait for a key, so that the many looks within one pass
// cost no clock read and agree with each other.
class PassClock final : public Clock {
public:
    explicit PassClock(const Clock& source) : Clock(source.now()), source_(source) {}
    void set(Nanos to) { hold(to); }
    void refresh() { hold(source_.now()); }

private:
    const Clock& source_;
};

// The earlier of two wake times; none counts as never.
inline std::optional<Nanos> earlierOf(std::optional<Nanos> a, std::optional<Nanos> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

}  // namespace quintrel
