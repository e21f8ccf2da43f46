#include <gtest/gtest.h>

#include <vector>

#include "devices/received_queue.h"

using namespace quintrel;

namespace {

// Bytes come in slices of uneven size while others are read, so that the ring wraps and
// grows with bytes waiting across its end; every byte leaves in order with its own faults,
// also once the first fault has come after many bytes without one.
TEST(ReceivedQueue, KeepsOrderAndFaultsAcrossWrapsAndGrowth) {
    ReceivedQueue<1 << 14> queue;
    std::uint32_t next = 0, expected = 0;
    const auto faultOf = [](std::uint32_t i) { return static_cast<std::uint8_t>(i >= 5000 && i % 7 == 0 ? i % 5 + 1 : 0); };
    for (std::size_t slice : {1000, 3000, 4096, 1, 7000, 2500, 9000, 333}) {
        std::vector<std::uint8_t> bytes, faults;
        for (std::size_t i = 0; i < slice; ++i, ++next) {
            bytes.push_back(static_cast<std::uint8_t>(next * 31));
            faults.push_back(faultOf(next));
        }
        ASSERT_LE(slice, queue.room());
        queue.append(bytes.data(), faults.data(), slice);
        // Leaves about a third of what waits, so that the backlog grows.
        for (std::size_t i = queue.size() / 3 * 2; i > 0; --i, ++expected) {
            ASSERT_EQ(queue.front(), static_cast<std::uint8_t>(expected * 31)) << expected;
            ASSERT_EQ(queue.frontFaults(), faultOf(expected)) << expected;
            queue.pop();
        }
    }
    EXPECT_EQ(queue.size(), next - expected);
    EXPECT_EQ(queue.room(), (1u << 14) - queue.size());
    queue.clear();
    EXPECT_TRUE(queue.empty());
}

}  // namespace
