#include "bus/port_bus.h"

#include <algorithm>

namespace quintrel {

void PortBus::attach(std::uint16_t base, PortDevice* device) {
    std::erase_if(mappings_, [&](const Mapping& m) { return m.base == base; });
    if (device) mappings_.push_back({base, device});
    devices_.clear();
    for (const auto& m : mappings_) devices_.push_back(m.device);
    if (device && taps_.contains(base)) retap(base);
}

void PortBus::addLineTap(std::uint16_t base, LineTap* tap) {
    taps_[base].add(tap);
    retap(base);
}

void PortBus::removeLineTap(std::uint16_t base, LineTap* tap) {
    taps_[base].remove(tap);
    retap(base);
}

void PortBus::retap(std::uint16_t base) {
    if (PortDevice* device = deviceAt(base)) device->setLineTap(taps_[base].effective());
}

PortDevice* PortBus::deviceAt(std::uint16_t address) const {
    const Mapping* m = find(address);
    return m ? m->device : nullptr;
}

std::string Ports::describe(std::uint16_t base) const {
    const PortDevice* device = bus_.deviceAt(base);
    std::string text = device ? device->describe() : "no device";
    if (note_) text += note_(base);
    return text;
}

bool Ports::away(std::uint16_t base) const {
    const PortDevice* device = bus_.deviceAt(base);
    return device && device->away();
}

}  // namespace quintrel
