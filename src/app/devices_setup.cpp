#include "app/devices_setup.h"

#include <sys/stat.h>

#include "core/program_state.h"
#include "devices/ioport_uart.h"
#include "devices/no_uart.h"
#include "devices/rfc2217_device.h"
#include "devices/sim_lines.h"
#include "devices/sim_peers.h"
#include "devices/sim_uart.h"
#include "devices/tcp_device.h"
#include "devices/tty_device.h"
#include "devices/uart8250.h"
#include "devices/serial_uart.h"
#include "platform/printable.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {

// A chip model keeps the flow, or hands it to its device; others take none (the options
// refuse it for them).
void setFlow(PortDevice& device, uart::Flow flow) {
    if (auto* chip = dynamic_cast<Uart8250*>(&device)) chip->setFlow(flow);
}

// Whether two paths name one device (a by-id link and the node it points to, say).
bool sameDevice(const DeviceArgument& a, const DeviceArgument& b) {
    using Kind = DeviceArgument::Kind;
    if (a.kind != Kind::Path || b.kind != Kind::Path) return false;
    struct stat sa {}, sb {};
    // A path that cannot be examined counts as different, which leaves the error to the open that
    // follows.
    if (::stat(a.path.c_str(), &sa) != 0 || ::stat(b.path.c_str(), &sb) != 0) return false;
    // Character devices compare by device number, so two separate nodes for one tty still match
    // although their inodes differ.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

BoundDevices::BoundDevices(const Options& options, const Clock& clock) {
    if (options.com1.kind == DeviceArgument::Kind::SimCable) {
        joinByCable(clock, options.uartClock);
        setFlow(*com1_, options.flow[0]);
        setFlow(*com2_, options.flow[1]);
        return;
    }
    com1_ = make(options.com1, 1, clock, options.uartClock[0], options.flow[0]);
    setFlow(*com1_, options.flow[0]);
    // Opened a second time the device would say "busy", as if another program had it.
    if (sameDevice(options.com1, options.com2))
        throw DeviceError("COM2: " + printable(options.com2.path) + ": COM1 already uses it (as " +
                          printable(options.com1.path) + ")");
    com2_ = make(options.com2, 2, clock, options.uartClock[1], options.flow[1]);
    setFlow(*com2_, options.flow[1]);
}

// Members go in reverse order of declaration, keepAlive_ last, so each UART is gone before the
// line it points to.
BoundDevices::~BoundDevices() = default;

std::unique_ptr<PortDevice> BoundDevices::make(const DeviceArgument& spec, int comNumber, const Clock& clock,
                                               std::uint32_t uartClock, uart::Flow flow) {
    using Kind = DeviceArgument::Kind;
    const PeerSettings peer{spec.peerRate(), spec.peerLcr(), flow};  // a far end keeps the line's flow
    switch (spec.kind) {
        case Kind::Sim: return std::make_unique<SimUart>(clock, uartClock);
        case Kind::SimLoopback: return onLine(std::make_shared<LoopbackPlug>(), clock, uartClock);
        case Kind::SimEcho: return onLine(std::make_shared<SimEcho>(peer), clock, uartClock);
        case Kind::SimTalker: return onLine(std::make_shared<SimTalker>(peer), clock, uartClock);
        case Kind::SimLines: return onLine(std::make_shared<SimLinePattern>(), clock, uartClock);
        case Kind::SimCable: break;  // both ports at once, by joinByCable
        case Kind::None: return std::make_unique<NoUart>();
        case Kind::IoPort: return IoPortUart::open(comNumber == 1 ? kCom1Base : kCom2Base, comNumber);
        case Kind::Path:
            try {
                return std::make_unique<SerialUart>(TtyDevice::open(spec.path), clock, uartClock);
            } catch (const DeviceError& e) {
                throw DeviceError("COM" + std::to_string(comNumber) + ": " + e.what());
            }
        case Kind::Rfc2217:
        case Kind::Tcp:
            try {
                if (spec.kind == Kind::Rfc2217)
                    return std::make_unique<SerialUart>(Rfc2217Device::open(spec.endpoint), clock, uartClock);
                return std::make_unique<SerialUart>(TcpDevice::open(spec.endpoint), clock, uartClock);
            } catch (const DeviceError& e) {
                throw DeviceError("COM" + std::to_string(comNumber) + ": " + e.what());
            }
    }
    throw DeviceError("COM" + std::to_string(comNumber) + ": unknown device");
}

std::unique_ptr<PortDevice> BoundDevices::onLine(std::shared_ptr<SimLine> line, const Clock& clock,
                                                 std::uint32_t uartClock) {
    auto uart = std::make_unique<SimUart>(clock, uartClock);
    uart->connect(line.get());
    keepAlive_.push_back(std::move(line));
    return uart;
}

void BoundDevices::joinByCable(const Clock& clock, const std::array<std::uint32_t, 2>& uartClocks) {
    auto a = std::make_unique<SimUart>(clock, uartClocks[0]);
    auto b = std::make_unique<SimUart>(clock, uartClocks[1]);
    auto cable = std::make_shared<NullModemCable>(*a, *b);
    a->connect(cable.get());
    b->connect(cable.get());
    keepAlive_.push_back(cable);
    com1_ = std::move(a);
    com2_ = std::move(b);
}

void applyStartSettings(const Options& options, Ports& ports) {
    using namespace uart;
    for (int com : {0, 1}) {
        const std::uint16_t base = kComBases[com];
        const auto settings = (com == 0 ? options.com1 : options.com2).portSettings();
        if (!settings) continue;
        const int found = ports.readPort(base + kLineControl) & ~kLcrDlab;
        const int divisor = divisorOfRate(static_cast<unsigned>(settings->rate), options.uartClock[com]);
        ports.writePort(base + kLineControl, found | kLcrDlab);
        ports.writePort(base + kDivisorLow, divisor & 0xFF);
        ports.writePort(base + kDivisorHigh, divisor >> 8);
        const int formatBits = kLcrWordLengthMask | kLcrStopBits | kLcrParityEnable | kLcrEvenParity | kLcrStickParity;
        ports.writePort(base + kLineControl, settings->lcr ? (found & ~formatBits) | *settings->lcr : found);
    }
}

// The bus gets plain pointers, so this object must outlive its use.
void BoundDevices::attachTo(PortBus& bus) {
    bus.attach(kCom1Base, com1_.get());
    bus.attach(kCom2Base, com2_.get());
}

}  // namespace quintrel
