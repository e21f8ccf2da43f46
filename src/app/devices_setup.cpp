#include "app/devices_setup.h"

#include "core/program_state.h"
#include "devices/ioport_uart.h"
#include "devices/no_uart.h"
#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "devices/tty_device.h"
#include "devices/tty_uart.h"

namespace quintrel {

BoundDevices::BoundDevices(const Options& options, const Clock& clock)
    : com1_(make(options.com1, 1, clock)), com2_(make(options.com2, 2, clock)) {}

BoundDevices::~BoundDevices() = default;

std::unique_ptr<PortDevice> BoundDevices::make(const DeviceSpec& spec, int comNumber, const Clock& clock) {
    using Kind = DeviceSpec::Kind;
    switch (spec.kind) {
        case Kind::Sim: return std::make_unique<SimUart>(clock);
        case Kind::SimLoopback: {
            auto plug = std::make_shared<LoopbackPlug>();
            auto uart = std::make_unique<SimUart>(clock);
            uart->connect(plug.get());
            keepAlive_.push_back(plug);
            return uart;
        }
        case Kind::None: return std::make_unique<NoUart>();
        case Kind::IoPort: return IoPortUart::open(comNumber == 1 ? kCom1Base : kCom2Base, comNumber);
        case Kind::Path:
            try {
                return std::make_unique<TtyUart>(TtyDevice::open(spec.path), clock);
            } catch (const DeviceError& e) {
                throw DeviceError("COM" + std::to_string(comNumber) + ": " + e.what());
            }
    }
    throw DeviceError("COM" + std::to_string(comNumber) + ": unknown device");
}

void BoundDevices::attachTo(PortBus& bus) {
    bus.attach(kCom1Base, com1_.get());
    bus.attach(kCom2Base, com2_.get());
}

}  // namespace quintrel
