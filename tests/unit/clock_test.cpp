// The pass clock: the many looks at the time within a pass read no clock and agree.
#include <gtest/gtest.h>

#include "pacing/clock.h"

using namespace quintrel;

namespace {

TEST(PassClock, KeepsItsTimeUntilThePacerSetsItOrAWaitRefreshesIt) {
    ManualClock source;
    source.set(5 * kSecond);
    PassClock clock(source);
    EXPECT_EQ(clock.now(), 5 * kSecond) << "starts at its source's time";
    source.advance(kMillisecond);
    EXPECT_EQ(clock.now(), 5 * kSecond) << "a look within the pass";
    clock.refresh();  // a wait for a key ended
    EXPECT_EQ(clock.now(), 5 * kSecond + kMillisecond);
    clock.set(7 * kSecond);  // the next pass starts
    source.advance(kMillisecond);
    EXPECT_EQ(clock.now(), 7 * kSecond);
}

}  // namespace
