#pragma once
#include <memory>
#include <string>

#include "devices/network_backend.h"

namespace quintrel {

// A serial port behind a server in raw mode: a plain TCP byte stream with no line control.
// The settings stay in the 8250's registers, the modem inputs read LOW, and there is no
// break; what is written goes out unchanged.
class TcpDevice final : public NetworkBackend {
public:
    // Connects; throws DeviceError with a one-line reason naming the server.
    static std::unique_ptr<TcpDevice> open(const NetworkEndpoint& endpoint);

    Io getLine(SerialLine&) override { return Io::unsupported; }
    Io setLine(const SerialLine&) override { return Io::unsupported; }
    Io setBreak(bool) override { return Io::unsupported; }
    Io getModem(ModemLevels&) override { return Io::unsupported; }
    Io setModem(bool, bool) override { return Io::unsupported; }
    Io changeCounts(ChangeCounts&) override { return Io::unsupported; }
    bool riCountsBothEdges() const override { return false; }
    void close() override { closeLink(); }
    std::string describe() const override;

private:
    explicit TcpDevice(const NetworkEndpoint& endpoint) : NetworkBackend(endpoint) {}
};

}  // namespace quintrel
