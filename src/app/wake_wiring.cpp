#include "app/wake_wiring.h"

#include "platform/console.h"
#include "platform/port_bus.h"
#include "platform/real_pacer.h"
#include "platform/signals.h"
#include "platform/terminal_input.h"
#include "platform/terminal_renderer.h"

namespace quintrel {

namespace {
void wireSleep(const WakeParts& p) {
    p.pacer.watchInput(p.keys.fd(), [&keys = p.keys] { keys.markReadable(); });
    p.pacer.watchInput(signals::wakeFd(), [] { signals::drain(); });
    for (PortDevice* device : p.bus.devices()) p.pacer.watchDevice(device->wakeFd());
}

void wirePassHook(const WakeParts& p) {
    p.pacer.setPassHook([&renderer = p.renderer, &bus = p.bus] {
        if (signals::takeResize()) renderer.handleResize();
        renderer.flushIfDue();
        for (PortDevice* device : bus.devices()) device->service();
    });
    p.pacer.setActivityProbe([&console = p.console, &bus = p.bus] { return console.version() + bus.writeCount(); });
}

void wireKeyWait(const WakeParts& p) {
    p.keys.setIdleHook([&renderer = p.renderer] { renderer.flush(); });
    p.keys.setResizeHook([&renderer = p.renderer] { renderer.handleResize(); });
}

void wireBell(const WakeParts& p) {
    p.console.setBellHook([&renderer = p.renderer] { renderer.ringBell(); });
}
}  // namespace

void wireWakeUps(const WakeParts& parts) {
    wireSleep(parts);
    wirePassHook(parts);
    wireKeyWait(parts);
    wireBell(parts);
}

}  // namespace quintrel
