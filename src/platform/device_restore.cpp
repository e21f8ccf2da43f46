/*
 * Keeps up to four device steps in atomic slots, so that they can be run without taking a lock.
 */
#include "platform/device_restore.h"

#include <atomic>
#include <cerrno>

namespace quintrel::emergency {

namespace {
std::atomic<DeviceRestore> g_steps[4];
}

void addDeviceRestore(DeviceRestore step) {
    for (auto& slot : g_steps) {
        DeviceRestore empty = nullptr;
        // A failed exchange loads the slot's value into empty, which reveals a duplicate.
        if (slot.compare_exchange_strong(empty, step) || empty == step) return;
    }
}

void restoreDevices() noexcept {
    const int saved = errno;
    for (const auto& slot : g_steps)
        if (const DeviceRestore step = slot.load()) step();
    errno = saved;
}

}  // namespace quintrel::emergency
