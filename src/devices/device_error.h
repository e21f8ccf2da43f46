#pragma once
#include <stdexcept>

namespace quintrel {

// A device that cannot be opened; what() is one line naming the device and the cause.
struct DeviceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace quintrel
