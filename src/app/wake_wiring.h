#pragma once
#include <cstdint>
#include <optional>

#include "pacing/clock.h"
#include "pacing/pass_client.h"
#include "terminal/terminal_input.h"

namespace quintrel {

class CaptureSession;
class Console;
class Keyboard;
class PortBus;
class RealPacer;
class ShareSession;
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

// What wakes what while the program runs: the pacer's and the key wait's one client, and the
// descriptors the pacer sleeps on. docs/architecture.md tells the pass these steps make up.
// - The pacer sleeps between passes on the terminal, the signal pipe and every device's
//   event descriptor. The terminal readable tells the key source to read at its next poll,
//   and a wait that found it quiet spares the key source a look of its own; the signal pipe
//   (termination, window size, continue after a stop) is emptied, and the next check point
//   acts on what it recorded; a device event is told to the device (data waits, a hang-up),
//   and the pass that follows reads it; a shared port's sockets are served as they become
//   ready (a client connects, writes, takes its bytes or leaves). While a full type-ahead
//   holds keys back (a data mode or MANUAL reads it) the terminal is not watched: its own
//   buffer holds them until there is room. While the screen has a frame pending, the data
//   of a device that allows it (a tty with little coming, no log) is held: not watched until
//   that frame, which reads it, so a stream wakes the program about twice a frame, not for
//   each byte, and nothing is shown later than it was.
// - The sleep ends at the latest when the next thing is due that no descriptor announces:
//   the renderer's pending frame, an unfinished key sequence's release, keys already read
//   or kept back, each device's scheduled change (a frame ending, a retry, a polled chip's
//   next look), the capture log's next burst end or write-out. With none it lasts until an
//   event: the idle program costs nothing.
// - The pacer sets the program's clock once as each pass starts, the key source when its
//   wait for a key ends: every look at the time within a pass costs nothing.
// - A bell the console writes rings at once, after the text written before it; bells within
//   the renderer's spacing after it ring as one when the spacing is over.
// Lives as long as the program runs.
class WakeWiring final : public PassClient, public KeyWaitClient {
public:
    explicit WakeWiring(const WakeParts& parts);
    WakeWiring(const WakeWiring&) = delete;
    WakeWiring& operator=(const WakeWiring&) = delete;

private:
    void watchDescriptors();

    // The pass, for the pacer.
    void passStarts(Nanos now) override;
    void inputLooked() override;
    // A size change (or a continue) redraws everything, every device does its upkeep
    // (reconnecting a lost link, catching up with its clock), the capture log writes out
    // what is due, each shared port writes out to its clients what the line brought.
    void upkeep() override;
    void draw() override;
    void floodEnded() override;
    std::optional<Nanos> nextWakeAt() override;
    std::optional<Nanos> holdInputUntil() override;
    // A pass that took a key, changed the screen or wrote a port is followed by one at once
    // or on the short tick, which sees what that pass left behind.
    std::uint64_t activity() override;

    // The key source's wait: it draws what changed before it blocks, and a size change while
    // it waits redraws everything.
    void waitStarts() override;
    void resizedInWait() override;
    void waitEnded() override;
    // While the window is too small for the screen, q, Esc and Ctrl-C end the program.
    void keyTaken(const KeyPress& key) override;

    WakeParts parts_;
};

}  // namespace quintrel
