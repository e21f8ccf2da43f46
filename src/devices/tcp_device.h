#pragma once
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "devices/serial_backend.h"
#include "devices/tcp_link.h"

namespace quintrel {

// A serial port behind a server in raw mode: a plain TCP byte stream with no line control.
// The settings stay in the 8250's registers, the modem inputs read LOW, and there is no
// break; what is written goes out unchanged.
class TcpDevice final : public SerialBackend {
public:
    static constexpr std::chrono::seconds kConnectWait{5};
    static constexpr std::chrono::milliseconds kReconnectWait{200};

    // Connects; throws DeviceError with a one-line reason naming the server.
    static std::unique_ptr<TcpDevice> open(const NetworkEndpoint& endpoint);

    Io getLine(SerialLine&) override { return Io::unsupported; }
    Io setLine(const SerialLine&) override { return Io::unsupported; }
    Io setBreak(bool) override { return Io::unsupported; }
    Io writeByte(std::uint8_t byte) override;
    Io read(std::uint8_t* buffer, std::size_t size, std::size_t& got) override;
    Io getModem(ModemLevels&) override { return Io::unsupported; }
    Io setModem(bool, bool) override { return Io::unsupported; }
    Io changeCounts(ChangeCounts&) override { return Io::unsupported; }
    Io outputPending(bool& pending) override;
    bool riCountsBothEdges() const override { return false; }
    void close() override;
    bool reopen() override;
    bool hungUp() const override { return hungUp_; }
    int wakeFd() const override { return link_.wakeFd(); }
    std::string describe() const override;

private:
    explicit TcpDevice(const NetworkEndpoint& endpoint) : link_(endpoint) {}
    bool pump();

    TcpLink link_;
    bool hungUp_ = false;
    std::deque<std::uint8_t> received_;
};

}  // namespace quintrel
