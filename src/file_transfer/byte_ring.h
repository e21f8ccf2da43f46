#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quintrel {

// A bounded queue of bytes: what it cannot take stays where it came from.
class ByteRing {
public:
    explicit ByteRing(std::size_t capacity) : buffer_(capacity) {}
    std::size_t size() const { return size_; }
    std::size_t room() const { return buffer_.size() - size_; }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }
    // As much of `data` as fits; returns how much that was.
    std::size_t push(const std::uint8_t* data, std::size_t n) {
        n = std::min(n, room());
        for (std::size_t i = 0; i < n; ++i) buffer_[(head_ + size_ + i) % buffer_.size()] = data[i];
        size_ += n;
        return n;
    }
    bool push(std::uint8_t byte) { return push(&byte, 1) == 1; }
    std::uint8_t front() const { return buffer_[head_]; }
    // The bytes from the front that lie in one piece of memory.
    std::pair<const std::uint8_t*, std::size_t> frontSpan() const {
        return {buffer_.data() + head_, std::min(size_, buffer_.size() - head_)};
    }
    void pop(std::size_t n = 1) {
        n = std::min(n, size_);
        head_ = (head_ + n) % buffer_.size();
        size_ -= n;
        if (size_ == 0) head_ = 0;
    }

private:
    std::vector<std::uint8_t> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quintrel
