#pragma once
#include <cstdint>
#include <optional>

#include "pacing/clock.h"

namespace quintrel {

// What the real pacer asks of the program it paces, at the steps of every pass (wake,
// upkeep, draw, hold): docs/architecture.md tells the pass and its words. Every step has a
// default that does nothing, so that a benchmark implements only the steps it needs.
class PassClient {
public:
    virtual ~PassClient() = default;

    // The pass starts at `now`: every look at the time within the pass sees it.
    virtual void passStarts(Nanos now) { (void)now; }
    // After a wait that looked at every watched descriptor (all but a hurried pass), once
    // the pass has started: an input not reported readable then has nothing.
    virtual void inputLooked() {}
    // Runs before the wait of each pass (of passes back to back, one in
    // RealPacer::kHurriedPassesPerClockRead): a resize, device upkeep, the log's write-out.
    virtual void upkeep() {}
    // The screen's flush: a change after a quiet spell, or a frame that is due (see
    // RealPacer::waitForNextPass for when it runs).
    virtual void draw() {}
    // In place of draw where a long run of passes back to back (a flood) has ended: what it
    // took need not wait a whole frame to be drawn.
    virtual void floodEnded() { draw(); }
    // When something next needs a pass though no descriptor will say so; none for nothing.
    // A time already past asks for a pass on the next short tick.
    virtual std::optional<Nanos> nextWakeAt() { return std::nullopt; }
    // Until when the data of a device that allows it may go unwatched (a pending frame);
    // none for always watched.
    virtual std::optional<Nanos> holdInputUntil() { return std::nullopt; }
    // A counter that moves whenever the program takes a key, changes the screen or writes a
    // port: the pass after one that moved it comes at once (hurried) or on the short tick.
    virtual std::uint64_t activity() { return 0; }
};

}  // namespace quintrel
