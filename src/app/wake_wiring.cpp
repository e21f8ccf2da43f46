#include "app/wake_wiring.h"

#include "app/capture_session.h"
#include "app/share_session.h"
#include "terminal/keyboard.h"
#include "pacing/clock.h"
#include "terminal/console.h"
#include "bus/port_bus.h"
#include "pacing/real_pacer.h"
#include "platform/signals.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_renderer.h"

namespace quintrel {

namespace {
void wireSleep(const WakeParts& p) {
    p.pacer.watchInput(p.keys.fd(), [&keys = p.keys] { keys.markReadable(); });
    p.pacer.setLookHook([&keys = p.keys] { keys.markLooked(); });
    p.pacer.watchInput(signals::wakeFd(), [] { signals::drain(); });
    for (PortDevice* device : p.bus.devices()) {
        p.pacer.watchDevice(device->wakeFd(), [device](bool hangUp) { device->wakeSeen(hangUp); },
                            {[device] { return device->mayHoldInput(); }, [device] { device->inputHeld(); }});
    }
    for (int com = 0; com < 2; ++com)
        if (SharedPort* share = p.shares.port(com)) p.pacer.watchInput(share->wakeFd(), [share] { share->service(); });
    p.pacer.setInputHold([&renderer = p.renderer] { return renderer.nextFlushAt(); });
    p.pacer.setPassClock(&p.clock);
}

void wireWakeTimes(const WakeParts& p) {
    p.pacer.addWakeSource([&renderer = p.renderer] { return renderer.nextFlushAt(); });
    p.pacer.addWakeSource([&keys = p.keys, &keyboard = p.keyboard, &clock = p.clock] {
        return keyboard.holdingBack() ? std::optional<Nanos>(clock.now()) : keys.nextKeyAt();
    });
    for (PortDevice* device : p.bus.devices())
        p.pacer.addWakeSource([device] { return device->nextChangeAt(); });
    p.pacer.addWakeSource([&capture = p.capture, &clock = p.clock]() -> std::optional<Nanos> {
        const auto in = capture.nextTickIn();
        if (!in) return std::nullopt;
        return clock.now() + *in;
    });
}

void wirePassHook(const WakeParts& p) {
    p.pacer.setPassHook([&renderer = p.renderer, &bus = p.bus, &capture = p.capture, &shares = p.shares] {
        if (signals::takeResize()) renderer.handleResize();
        for (PortDevice* device : bus.devices()) device->service();
        capture.tick();
        shares.upkeep();
    });
    p.pacer.setDrawHook([&renderer = p.renderer](bool frameDue) {
        if (frameDue) {
            renderer.flushIfDue();
        } else {
            renderer.flushIfQuietBreak();
        }
    });
    p.pacer.setActivityProbe([&console = p.console, &bus = p.bus, &keys = p.keys] {
        return console.version() + bus.writeCount() + keys.keysTaken();
    });
}

void wireKeyWait(const WakeParts& p) {
    p.keys.setIdleHook([&renderer = p.renderer] { renderer.flush(); });
    p.keys.setResizeHook([&renderer = p.renderer] { renderer.handleResize(); });
    p.keys.setWokenHook([&clock = p.clock] { clock.refresh(); });
}

void wireBell(const WakeParts& p) {
    p.console.setBellHook([&renderer = p.renderer] { renderer.ringBell(); });
}
}  // namespace

void wireWakeUps(const WakeParts& parts) {
    wireSleep(parts);
    wireWakeTimes(parts);
    wirePassHook(parts);
    wireKeyWait(parts);
    wireBell(parts);
}

}  // namespace quintrel
