#include "devices/tcp_device.h"

#include "devices/device_error.h"
#include "platform/printable.h"

namespace quintrel {

namespace {
constexpr std::size_t kMaxReceived = 64 * 1024;
constexpr std::size_t kMaxQueued = 2048;
}  // namespace

std::unique_ptr<TcpDevice> TcpDevice::open(const NetworkEndpoint& endpoint) {
    std::unique_ptr<TcpDevice> device(new TcpDevice(endpoint));
    std::string error;
    if (!device->link_.connect(kConnectWait, error))
        throw DeviceError("tcp " + printable(endpoint.text()) + ": " + error);
    return device;
}

bool TcpDevice::pump() {
    if (!link_.connected()) return false;
    if (received_.size() < kMaxReceived &&
        !link_.receive([this](const std::uint8_t* b, std::size_t n) { received_.insert(received_.end(), b, b + n); },
                       kMaxReceived - received_.size()))
        hungUp_ = true;
    if (!hungUp_ && !link_.flush()) hungUp_ = true;
    return !hungUp_;
}

Io TcpDevice::writeByte(std::uint8_t byte) {
    if (!link_.connected() || hungUp_) return Io::failed;
    if (link_.outgoing().size() >= kMaxQueued) {
        if (!pump()) return Io::failed;
        if (link_.outgoing().size() >= kMaxQueued) return Io::busy;
    }
    link_.outgoing().push_back(byte);
    return pump() ? Io::ok : Io::failed;
}

Io TcpDevice::read(std::uint8_t* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    const bool alive = pump();
    while (got < size && !received_.empty()) {
        buffer[got++] = received_.front();
        received_.pop_front();
    }
    return alive || got > 0 ? Io::ok : Io::failed;
}

Io TcpDevice::outputPending(bool& pending) {
    pending = false;
    if (!pump()) return Io::failed;
    pending = !link_.outgoing().empty();
    return Io::ok;
}

void TcpDevice::close() {
    link_.close();
    received_.clear();
}

bool TcpDevice::reopen() {
    std::string error;
    if (!link_.connect(kReconnectWait, error)) return false;
    hungUp_ = false;
    return true;
}

std::string TcpDevice::describe() const { return "tcp " + printable(link_.endpoint().text()) + " (raw)"; }

}  // namespace quintrel
