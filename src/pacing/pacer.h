#pragma once
#include "pacing/clock.h"

namespace quintrel {

// Paces the program's polling loops. On the PC a loop pass took about a millisecond; here a
// pass waits for the next tick of about that length instead of spinning a core, and wakes
// early for input. Tests use a pacer that moves a manual clock.
class Pacer {
public:
    virtual ~Pacer() = default;
    // Called at the top of every pass of every polling loop.
    virtual void waitForNextPass() = 0;
    // Something is under way that cannot wake the program (a test transmission, bytes into
    // a one-byte receiver): the next pass comes on the short tick, not the idle one.
    virtual void keepFastTick() {}
    // More input waits to be taken: the next waitForNextPass returns without waiting.
    virtual void hurryNextPass() {}
    // The next pass comes by `at` at the latest, on a fresh look at the clock, even
    // sooner than the short tick: the transmitter is free again then (a byte's time on a
    // fast line). A time already past brings it at once.
    virtual void wakeBy(Nanos /*at*/) {}
};

}  // namespace quintrel
