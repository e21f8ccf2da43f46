#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "devices/serial_backend.h"
#include "devices/tty_identity.h"
#include "devices/tty_marks.h"
#include "devices/tty_termios.h"

namespace quintrel {

// A Linux serial device (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, a pty) on a file
// descriptor: opened non-blocking and exclusively (TIOCEXCL and flock), raw, without flow
// control, with the rate and format it was found with. Its settings are saved at the first
// open and put back, with the exclusive mode lifted, when it is closed: by the destructor on
// a normal end or an exception, and at a loss. After a loss only the same device is opened
// again (see TtyIdentity): whatever else is found at the path is not opened at all, and a
// pty is never opened again. The terminal the program runs on is refused. The program's
// wait watches the device without a thread: new data and a hang-up wake it. A pty is
// watched on its own descriptor; a serial device through an event set that also holds the
// modem watcher's wake-ups, a helper thread blocked in TIOCMIWAIT on modem-line changes
// (which also keeps the 8250 driver's change counters running).
class TtyDevice final : public SerialBackend {
public:
    // Opens the device; throws DeviceError with a one-line reason naming it.
    // `sysfs` is where the kernel's device tree is read to know the device again.
    static std::unique_ptr<TtyDevice> open(const std::string& path, const std::string& sysfs = "/sys");
    ~TtyDevice() override;
    TtyDevice(const TtyDevice&) = delete;
    TtyDevice& operator=(const TtyDevice&) = delete;

    Io getLine(SerialLine& line) override;
    Io setLine(const SerialLine& line) override;
    Io setBreak(bool on) override;
    Io setFlow(uart::Flow flow) override;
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
    bool canComeBack() const override { return identity_.kind != TtyIdentity::Kind::pty; }
    int wakeFd() const override { return pty_ ? fd_ : wakeSet_; }
    void wakeSeen(bool hangUp) override;
    bool dataCanBeHeld() const override { return true; }
    // A pty's writer waits for room, as does the far end of a line whose flow the kernel
    // keeps (RTS lowered, XOFF sent); without it a serial line's kernel drops what has no room.
    bool dropsUnreadInput() const override { return !pty_ && flow_ == uart::Flow::none; }
    std::optional<std::uint64_t> droppedInputCount() override;
    std::string describe() const override;
    std::string describeAway() const override;

private:
    TtyDevice(std::string path, std::string sysfs, int fd, const TtySavedModes& saved);
    static int openExclusive(const std::string& path, TtySavedModes& saved, std::string& error);
    bool setUp(std::string& error);
    Sameness lookAtPath() const;
    bool isTheDeviceFirstOpened(int fd) const;
    bool startWatchers(std::string& error);
    void closeDevice();
    void stopWatchers();
    void watchModemLines();
    void restartModemWait();
    void wake();
    Io ioctlResult(int rc) const;
    void noteRateTaken(unsigned asked, Io result);
    void narrowFaults(std::uint8_t* flags, std::size_t count);
    bool takeFaultCounts();

    std::string path_;
    std::string driver_;
    std::string rateNote_;  // the rate the driver refused or rounded, while it does
    uart::Flow flow_ = uart::Flow::none;  // given again to a device that comes back
    int fd_ = -1;
    int wakeSet_ = -1;   // what the program's pacer watches of a serial device: it and modemWake_
    int modemWake_ = -1;  // eventfd the modem watcher writes on a line change
    std::string sysfs_;
    TtySavedModes saved_;  // the device's settings as first found, put back at every close
    TtyIdentity identity_;  // of the device first opened
    Sameness lastLook_ = Sameness::absent;  // what the last reopen found at the path
    bool pty_ = false;
    bool driver8250_ = false;
    bool hasModemWait_ = true;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> modemWatcherDone_{true};
    std::thread modemWatcher_;
    // Input comes with its faults marked; the kernel's fault counters at the last look.
    TtyMarkDecoder marks_;
    struct FaultCounts {
        int frame = 0, parity = 0;
    };
    FaultCounts faultCounts_;
};

}  // namespace quintrel
