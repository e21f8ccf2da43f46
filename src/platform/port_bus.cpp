#include "platform/port_bus.h"

#include <algorithm>

namespace quintrel {

namespace {
constexpr std::uint16_t kBlockSize = 8;
constexpr std::uint8_t kEmptyBus = 0xFF;
}  // namespace

void PortBus::attach(std::uint16_t base, PortDevice* device) {
    // Dropping the old entry first keeps one device per base; a null device just detaches.
    std::erase_if(mappings_, [&](const Mapping& m) { return m.base == base; });
    if (device) mappings_.push_back({base, device});
    devices_.clear();
    for (const auto& m : mappings_) devices_.push_back(m.device);
}

const PortBus::Mapping* PortBus::find(std::uint16_t address) const {
    for (const auto& m : mappings_)
        if (address >= m.base && address < m.base + kBlockSize) return &m;
    return nullptr;
}

std::uint8_t PortBus::read(std::uint16_t address) {
    const Mapping* m = find(address);
    return m ? m->device->readRegister(address - m->base) : kEmptyBus;
}

void PortBus::write(std::uint16_t address, std::uint8_t value) {
    ++writes_;
    if (const Mapping* m = find(address)) m->device->writeRegister(address - m->base, value);
}

PortDevice* PortBus::deviceAt(std::uint16_t address) const {
    const Mapping* m = find(address);
    return m ? m->device : nullptr;
}

std::string Ports::describe(std::uint16_t base) const {
    const PortDevice* device = bus_.deviceAt(base);
    return device ? device->describe() : "no device";
}

int Ports::readPort(int port) {
    if (checkpoint_) checkpoint_();
    const auto address = static_cast<std::uint16_t>(port);
    const std::uint8_t value = bus_.read(address);
    if (observer_) observer_({false, address, value});
    return value;
}

void Ports::writePort(int port, int value) {
    if (checkpoint_) checkpoint_();
    const auto address = static_cast<std::uint16_t>(port);
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    if (observer_) observer_({true, address, byte});
    bus_.write(address, byte);
}

}  // namespace quintrel
