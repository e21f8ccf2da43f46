#include "pacing/clock.h"

#include <time.h>

namespace quintrel {

Nanos MonotonicClock::read() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

}  // namespace quintrel
