#include "bus/port_bus.h"

#include <algorithm>

namespace quintrel {

void PortBus::attach(std::uint16_t base, PortDevice* device) {
    std::erase_if(mappings_, [&](const Mapping& m) { return m.base == base; });
    if (device) mappings_.push_back({base, device});
    devices_.clear();
    for (const auto& m : mappings_) devices_.push_back(m.device);
}

PortDevice* PortBus::deviceAt(std::uint16_t address) const {
    const Mapping* m = find(address);
    return m ? m->device : nullptr;
}

std::string Ports::describe(std::uint16_t base) const {
    const PortDevice* device = bus_.deviceAt(base);
    return device ? device->describe() : "no device";
}

bool Ports::away(std::uint16_t base) const {
    const PortDevice* device = bus_.deviceAt(base);
    return device && device->away();
}

}  // namespace quintrel
