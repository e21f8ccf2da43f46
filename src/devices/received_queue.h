#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quintrel {

// Bytes taken from a device and not yet read, first in first out, with the faults
// (line_flags) of each: a ring of fixed size (a power of two), allocated when the first
// bytes come, so that a flood costs a copy a byte and no allocation. The ring of faults is
// made only once a byte with a fault comes; until then every byte has none.
template <std::size_t Capacity>
class ReceivedQueue {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    bool empty() const { return taken_ == read_; }
    std::size_t size() const { return static_cast<std::size_t>(taken_ - read_); }
    std::size_t room() const { return Capacity - size(); }
    std::uint8_t front() const { return bytes_[read_ & kMask]; }
    std::uint8_t frontFaults() const { return faults_ ? faults_[read_ & kMask] : 0; }
    void pop() { ++read_; }
    void clear() { read_ = taken_; }
    // Appends `n` bytes (at most room()) with the faults of each.
    void append(const std::uint8_t* bytes, const std::uint8_t* faults, std::size_t n) {
        if (!bytes_) bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(Capacity);
        if (!faults_ && std::any_of(faults, faults + n, [](std::uint8_t f) { return f != 0; }))
            faults_ = std::make_unique<std::uint8_t[]>(Capacity);  // the bytes before had none
        copyIn(bytes_.get(), bytes, n);
        if (faults_) copyIn(faults_.get(), faults, n);
        taken_ += n;
    }

private:
    static constexpr std::uint64_t kMask = Capacity - 1;
    void copyIn(std::uint8_t* ring, const std::uint8_t* from, std::size_t n) const {
        const std::size_t at = taken_ & kMask, first = std::min(n, Capacity - at);
        std::memcpy(ring + at, from, first);
        std::memcpy(ring, from + first, n - first);
    }

    std::unique_ptr<std::uint8_t[]> bytes_, faults_;
    std::uint64_t taken_ = 0, read_ = 0;  // bytes appended and popped so far
};

}  // namespace quintrel
