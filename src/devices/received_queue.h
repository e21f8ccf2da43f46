#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quintrel {

// Bytes taken from a device and not yet read, first in first out, with the faults
// (line_flags) of each, at most Limit (a power of two): a ring that a flood passes through
// at a copy a byte and no allocation. The ring is small while the backlog is, and the
// whole bound at once when it grows past that (steps between would each stay in memory),
// so that a device read as fast as it sends keeps little; the faults have a ring of their
// own only once a byte with a fault has come.
template <std::size_t Limit>
class ReceivedQueue {
    static_assert(Limit > 0 && (Limit & (Limit - 1)) == 0, "a power of two");

public:
    bool empty() const { return taken_ == read_; }
    std::size_t size() const { return static_cast<std::size_t>(taken_ - read_); }
    std::size_t room() const { return Limit - size(); }
    std::uint8_t front() const { return bytes_[read_ & mask()]; }
    std::uint8_t frontFaults() const { return faults_ ? faults_[read_ & mask()] : 0; }
    void pop() { ++read_; }
    void clear() { read_ = taken_; }
    // Appends `n` bytes (at most room()) with the faults of each.
    void append(const std::uint8_t* bytes, const std::uint8_t* faults, std::size_t n) {
        if (size() + n > capacity_) grow(size() + n);
        if (!faults_ && std::any_of(faults, faults + n, [](std::uint8_t f) { return f != 0; }))
            faults_ = std::make_unique<std::uint8_t[]>(capacity_);  // the bytes before had none
        copyIn(bytes_.get(), bytes, n);
        if (faults_) copyIn(faults_.get(), faults, n);
        taken_ += n;
    }

private:
    static constexpr std::size_t kFirstCapacity = 4096;
    std::size_t mask() const { return capacity_ - 1; }
    void copyIn(std::uint8_t* ring, const std::uint8_t* from, std::size_t n) const {
        const std::size_t at = taken_ & mask(), first = std::min(n, capacity_ - at);
        std::memcpy(ring + at, from, first);
        std::memcpy(ring, from + first, n - first);
    }
    // A ring of at least `needed` bytes (at most Limit), holding what waits from its start.
    void grow(std::size_t needed) {
        const std::size_t capacity = needed <= std::min(kFirstCapacity, Limit) ? std::min(kFirstCapacity, Limit) : Limit;
        bytes_ = regrown(bytes_, capacity);
        if (faults_) faults_ = regrown(faults_, capacity);
        taken_ -= read_;
        read_ = 0;
        capacity_ = capacity;
    }
    std::unique_ptr<std::uint8_t[]> regrown(const std::unique_ptr<std::uint8_t[]>& ring, std::size_t capacity) const {
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        for (std::uint64_t i = read_; i < taken_; ++i) bigger[i - read_] = ring[i & mask()];
        return bigger;
    }

    std::unique_ptr<std::uint8_t[]> bytes_, faults_;
    std::size_t capacity_ = 0;
    std::uint64_t taken_ = 0, read_ = 0;  // bytes appended and popped so far
};

}  // namespace quintrel
