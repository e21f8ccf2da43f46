#pragma once

namespace quintrel {

class CaptureSession;
class PassClock;
class Console;
class Keyboard;
class PortBus;
class RealPacer;
class ShareSession;
class TerminalKeySource;
class TerminalRenderer;

// The real parts a running program waits on and redraws through.
struct WakeParts {
    PassClock& clock;  // the time of the pass, which the pacer and the key wait set
    Console& console;
    PortBus& bus;
    RealPacer& pacer;
    Keyboard& keyboard;
    TerminalKeySource& keys;
    TerminalRenderer& renderer;
    CaptureSession& capture;
    ShareSession& shares;
};

// Connects what wakes what while the program runs:
// - the pacer sleeps between loop passes on the terminal, the signal pipe and every device's
//   event descriptor. The terminal readable tells the key source to read at its next poll,
//   and a wait that found it quiet spares the key source a look of its own;
//   a shared port's sockets are served as they become ready (a client connects, writes,
//   takes its bytes or leaves);
//   the signal pipe (termination, window size, continue after a stop) is emptied, and the
//   next check point acts on what it recorded; a device event is told to the device (data
//   waits, a hang-up), and the pass that follows reads it. While the screen has a frame
//   pending, the data of a device that allows it (a tty with little coming, no log) is not
//   watched until that frame, which reads it: a stream wakes the program about twice a
//   frame, not for each byte, and nothing is shown later than it was;
// - the sleep ends at the latest when the next thing is due that no descriptor announces:
//   the renderer's pending frame, an unfinished key sequence's release, keys already read
//   or kept back, each device's scheduled change (a frame ending, a retry, a polled chip's
//   next look), the capture log's next burst end or write-out. With none it lasts until an
//   event: the idle program costs nothing;
// - before each of its sleeps the pacer runs the pass hook: a size change (or a continue)
//   redraws everything, every device does its upkeep (reconnecting a lost link, catching up
//   with its clock), the capture log writes out what is due, each shared port writes out
//   to its clients what the line brought; then the renderer draws what
//   changed if a frame is due. The first of passes back to back draws a change that broke a
//   quiet spell; a frame that falls due meanwhile waits for the end of the run, so that it
//   shows all the input the run took;
// - the pacer sets the program's clock once as each pass starts, the key source when its
//   wait for a key ends; every look at the time within a pass costs nothing;
// - the key source, before it blocks for a key, draws what changed; a size change while it
//   waits redraws everything;
// - each bell the console writes rings at once, after the text written before it;
// - a pass that took a key, changed the screen or wrote a port is followed by one at once
//   or on the short tick, which sees what that pass left behind.
void wireWakeUps(const WakeParts& parts);

}  // namespace quintrel
