/*
 * Opens a raw TCP link as a serial device and words its errors and description.
 */
#include "devices/tcp_device.h"

#include "devices/device_error.h"
#include "platform/printable.h"

namespace quintrel {

std::unique_ptr<TcpDevice> TcpDevice::open(const NetworkEndpoint& endpoint) {
    std::unique_ptr<TcpDevice> device(new TcpDevice(endpoint));
    std::string error;
    // On failure the unique_ptr destroys the device while the exception leaves.
    if (!device->link_.connect(kConnectWait, error))
        throw DeviceError("tcp " + printable(endpoint.text()) + ": " + error);
    return device;
}

std::string TcpDevice::describe() const { return "tcp " + printable(link_.endpoint().text()) + " (raw)"; }

}  // namespace quintrel
