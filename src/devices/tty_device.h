#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "devices/serial_backend.h"
#include "devices/tty_marks.h"
#include "devices/tty_termios.h"

namespace quintrel {

// A Linux serial device (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, a pty) on a file
// descriptor: opened non-blocking and exclusively (TIOCEXCL and flock), raw, without flow
// control, with the rate and format it was found with. Its settings are saved at the open
// and put back, with the exclusive mode lifted, when it is closed: by the destructor on a
// normal end or an exception, and before a reopen after a loss. The terminal the program
// runs on is refused. Two helper threads wake the program: one on new received data, one
// blocked in TIOCMIWAIT on modem-line changes (which also keeps the 8250 driver's change
// counters running).
class TtyDevice final : public SerialBackend {
public:
    // Opens the device; throws DeviceError with a one-line reason naming it.
    static std::unique_ptr<TtyDevice> open(const std::string& path);
    ~TtyDevice() override;
    TtyDevice(const TtyDevice&) = delete;
    TtyDevice& operator=(const TtyDevice&) = delete;

    Io getLine(SerialLine& line) override;
    Io setLine(const SerialLine& line) override;
    Io setBreak(bool on) override;
    Io writeByte(std::uint8_t byte) override;
    Io read(std::uint8_t* buffer, std::size_t size, std::size_t& got) override;
    Io readWithFaults(std::uint8_t* buffer, std::uint8_t* flags, std::size_t size, std::size_t& got) override;
    Io getModem(ModemLevels& levels) override;
    Io setModem(bool dtr, bool rts) override;
    Io changeCounts(ChangeCounts& counts) override;
    Io outputPending(bool& pending) override;
    bool riCountsBothEdges() const override { return !driver8250_; }
    void close() override;
    bool reopen() override;
    int wakeFd() const override { return wakeFd_; }
    bool hungUp() const override { return hungUp_; }
    std::string describe() const override;

private:
    TtyDevice(std::string path, int fd, const TtySavedModes& saved);
    static int openExclusive(const std::string& path, TtySavedModes& saved, std::string& error);
    bool setUp(std::string& error);
    bool startWatchers(std::string& error);
    void closeDevice();
    void stopWatchers();
    void watchData();
    void watchModemLines();
    void restartModemWait();
    void wake();
    Io ioctlResult(int rc) const;
    void narrowFaults(std::uint8_t* flags, std::size_t count);
    bool takeFaultCounts();

    std::string path_;
    std::string driver_;
    int fd_ = -1;
    int wakeFd_ = -1;   // eventfd the program's pacer watches
    int stopFd_ = -1;   // eventfd that ends the data watcher
    int watchEpoll_ = -1;  // what the data watcher waits on: the device and stopFd_
    TtySavedModes saved_;  // the device's settings as found, put back at the close
    bool pty_ = false;
    bool driver8250_ = false;
    bool hasModemWait_ = true;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> modemWatcherDone_{true};
    std::thread dataWatcher_;
    std::thread modemWatcher_;
    // Input comes with its faults marked; the kernel's fault counters at the last look.
    TtyMarkDecoder marks_;
    struct FaultCounts {
        int frame = 0, parity = 0;
    };
    FaultCounts faultCounts_;
};

}  // namespace quintrel
