#include "app/wake_wiring.h"

#include "app/capture_session.h"
#include "app/share_session.h"
#include "bus/port_bus.h"
#include "pacing/real_pacer.h"
#include "platform/signals.h"
#include "terminal/console.h"
#include "terminal/keyboard.h"
#include "terminal/terminal_renderer.h"

namespace quintrel {

WakeWiring::WakeWiring(const WakeParts& parts) : parts_(parts) {
    watchDescriptors();
    parts_.pacer.serve(*this);
    parts_.keys.serveWait(*this);
    parts_.console.setBellHook([&renderer = parts_.renderer] { renderer.ringBell(); });
}

namespace {
// A device's wake, told to it: a type with a name rather than a lambda, so that its code
// keeps one name from build to build (scripts/runtime_layout.ld places it with the received
// byte's path).
struct DeviceWake {
    PortDevice* device;
    void operator()(bool hangUp) const { device->wakeSeen(hangUp); }
};
}  // namespace

void WakeWiring::watchDescriptors() {
    // A full type-ahead that holds keys back takes no more: the terminal's own buffer holds
    // them meanwhile, and its readable bytes wake nothing until there is room.
    parts_.pacer.watchInput(parts_.keys.fd(), [&keys = parts_.keys] { keys.markReadable(); },
                            [&keyboard = parts_.keyboard] { return !keyboard.holdingInSource(); });
    parts_.pacer.watchInput(signals::wakeFd(), [] { signals::drain(); });
    for (PortDevice* device : parts_.bus.devices()) {
        parts_.pacer.watchDevice(device->wakeFd(), DeviceWake{device},
                                 {[device] { return device->mayHoldInput(); }, [device] { device->inputHeld(); }});
    }
    for (int com = 0; com < 2; ++com)
        if (SharedPort* share = parts_.shares.port(com)) parts_.pacer.watchInput(share->wakeFd(), [share] { share->service(); });
}

void WakeWiring::passStarts(Nanos now) { parts_.clock.set(now); }

void WakeWiring::inputLooked() { parts_.keys.markLooked(); }

void WakeWiring::upkeep() {
    if (signals::takeResize()) parts_.renderer.handleResize();
    for (PortDevice* device : parts_.bus.devices()) device->service();
    parts_.capture.tick();
    parts_.shares.upkeep();
}

void WakeWiring::draw() { parts_.renderer.flushIfDue(); }

void WakeWiring::floodEnded() { parts_.renderer.flushAfterFlood(); }

std::optional<Nanos> WakeWiring::nextWakeAt() {
    const Nanos now = parts_.clock.now();
    std::optional<Nanos> next = parts_.renderer.nextFlushAt();
    if (!parts_.keyboard.holdingInSource())
        next = earlierOf(next, parts_.keyboard.holdingBack() ? std::optional<Nanos>(now) : parts_.keys.nextKeyAt());
    for (PortDevice* device : parts_.bus.devices()) next = earlierOf(next, device->nextChangeAt());
    if (const auto in = parts_.capture.nextTickIn()) next = earlierOf(next, now + *in);
    return next;
}

std::optional<Nanos> WakeWiring::holdInputUntil() { return parts_.renderer.nextFlushAt(); }

std::uint64_t WakeWiring::activity() {
    return parts_.console.version() + parts_.bus.writeCount() + parts_.keys.keysTaken();
}

void WakeWiring::waitStarts() { parts_.renderer.flush(); }

void WakeWiring::resizedInWait() { parts_.renderer.handleResize(); }

void WakeWiring::waitEnded() { parts_.clock.refresh(); }

void WakeWiring::keyTaken(const KeyPress& key) {
    if (parts_.renderer.tooSmall() && key.scan == 0 && (key.code == 'q' || key.code == 27 || key.code == 3))
        throw QuitFromNotice{};
}

}  // namespace quintrel
