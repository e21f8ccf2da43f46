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
    // The next pass comes no later than `when` (at once if it is past), though the short
    // tick would come later: a transmitter that empties sooner gets its next byte then.
    virtual void passBy(Nanos /*when*/) {}
};

}  // namespace quintrel
