#pragma once

namespace quintrel {

class Console;
class PortBus;
class RealPacer;
class TerminalKeySource;
class TerminalRenderer;

// The real parts a running program waits on and redraws through.
struct WakeParts {
    Console& console;
    PortBus& bus;
    RealPacer& pacer;
    TerminalKeySource& keys;
    TerminalRenderer& renderer;
};

// Connects what wakes what while the program runs:
// - the pacer sleeps between loop passes on the terminal, the signal pipe and every device's
//   event descriptor. The terminal readable tells the key source to read at its next poll;
//   the signal pipe (termination, window size, continue after a stop) is emptied, and the
//   next check point acts on what it recorded; a device event only ends the sleep, since
//   the pass that follows reads the device;
// - before each of its sleeps the pacer runs the pass hook: a size change (or a continue)
//   redraws everything, the renderer draws what changed if a frame is due, every device
//   does its upkeep (reconnecting a lost link);
// - the key source, before it blocks for a key, draws what changed; a size change while it
//   waits redraws everything;
// - each bell the console writes rings at once, after the text written before it;
// - screen changes and port writes count as activity, which keeps the pacer's short tick.
void wireWakeUps(const WakeParts& parts);

}  // namespace quintrel
