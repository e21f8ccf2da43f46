#pragma once

namespace quintrel::emergency {

// Steps that put devices back as they were found (their settings, their exclusive hold),
// for the endings that do not unwind: fatal signals, std::terminate, a termination signal
// that ends the program at once. A step must be async-signal-safe and acts whether or not
// the terminal is armed (emergency_restore.h). Kept apart from the terminal's part so that
// a device's source, which has the kernel's termios, can include it.
using DeviceRestore = void (*)() noexcept;
// Adding the same step twice adds it once; there is room for a few.
void addDeviceRestore(DeviceRestore step);
// Async-signal-safe. Runs every step added.
void restoreDevices() noexcept;

}  // namespace quintrel::emergency
