#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "devices/received_queue.h"
#include "devices/serial_backend.h"
#include "bus/uart_registers.h"
#include "pacing/clock.h"
#include "devices/uart8250.h"

namespace quintrel {

// A serial device shown as an 8250. The registers read back as written and their values
// are pushed to the device: divisor and LCR as rate, format and break when the latch is
// closed (LCR written with DLAB clear), MCR as DTR and RTS. LOOP is emulated here for every
// driver. MSR comes from the line levels and the driver's change counters, LSR from the
// bytes waiting in the kernel and a virtual transmitter that keeps the line's pace.
// A device that fails is away: the chip is still there with a dead line. The registers read
// back as written, no data comes, the transmitter sends into nothing at the line's pace
// and the modem inputs read low; the device is looked for about once a second (unless it
// can never come back) and on its return given the registers as they stand.
class SerialUart final : public Uart8250 {
public:
    static constexpr Nanos kRetryInterval = kSecond;
    // Received bytes taken from the device and not yet read by the program, at most, and
    // what one read of the device takes (a whole number of them fill the backlog).
    static constexpr std::size_t kReceiveBacklog = 64 * 1024;
    static constexpr std::size_t kReadSlice = 4096;
    // A read this big says data comes fast: the device is watched without a hold for a
    // while after it, so that a flood is never kept waiting for a frame.
    static constexpr std::size_t kLargeTake = 256;
    static constexpr Nanos kUnheldAfterLargeTake = 100 * kMillisecond;
    // A byte written at most this long after the shift register freed follows the frame
    // before it back to back on the virtual line: the driver's buffer keeps the real line
    // going over a pass that came late (a busy host), where the chip's lone holding register
    // would not. A byte after a longer pause starts its frame when it came.
    static constexpr Nanos kLateByteAllowance = 10 * kMillisecond;

    // `uartClock` is the clock the chip is shown with: the device gets clock / (16 x divisor).
    SerialUart(std::unique_ptr<SerialBackend> backend, const Clock& clock, std::uint32_t uartClock = uart::kPcClock);

    std::uint8_t readRegister(int offset) override {
        if (!lost_ && backend_->hungUp()) loseDevice();
        return decodeRead(offset);
    }
    void writeRegister(int offset, std::uint8_t value) override { decodeWrite(offset, value); }
    // The power-on state: the registers as the device is found, receiver and transmitter
    // empty, no change bits latched.
    void reset() override;
    int wakeFd() const override { return backend_->wakeFd(); }
    void wakeSeen(bool hangUp) override { backend_->wakeSeen(hangUp); }
    bool mayHoldInput() const override {
        return !tap_ && !lost_ && backend_->dataCanBeHeld() && clock_.now() - lastLargeTake_ >= kUnheldAfterLargeTake;
    }
    void inputHeld() override { backend_->lookAtNextRead(); }
    void service() override;
    // The virtual transmitter's next step and the emulated loop-back frame's arrival, or
    // the next retry of a lost device, the pass that shows a loss or return found by the
    // upkeep; received data and modem-line changes come by wakeFd.
    std::optional<Nanos> nextChangeAt() const override;
    // A held byte moves on when the shift register is free; past that it waits for the
    // driver to take the bytes before it, which only the short tick looks at.
    std::optional<Nanos> transmitterFreeAt() const override;
    std::string describe() const override;
    bool away() const override { return lost_; }
    unsigned rateAtZeroDivisor() const override { return divisor() == 0 ? lineRate_ : 0; }

    bool lost() const { return lost_; }

private:
    std::uint8_t readData() override;
    void transmit(std::uint8_t byte) override;
    std::uint8_t readLineStatus() override;
    std::uint8_t readModemStatus() override;
    void lineControlWritten() override;
    void writeModemControl(std::uint8_t value) override;
    void flowChanged() override;
    SerialLine lineFromRegisters() const;
    void adoptFoundSettings();
    bool check(Io result);    // false (and the device lost) on a failure
    bool applied(Io result);  // whether a settings call took effect
    void loseDevice();
    void pushLineSettings(bool force);
    void pushModemOutputs(bool force);
    uart::ModemInputs effectiveInputs();
    void observeInputs();
    void serviceTransmitter();
    bool askOutputPending(bool& pending);  // false (and the device lost) on a failure
    Nanos frameTime() const;
    void takeArrivedLoopBytes();
    bool dataReady();
    void takeFromDevice();
    void resumeAfterBound();

    std::unique_ptr<SerialBackend> backend_;
    const Clock& clock_;
    bool lost_ = false;
    bool presenceChanged_ = false;  // by the last upkeep, not yet seen by a pass
    Nanos nextRetry_ = 0;

    // What the device was last given (or found with): pushed again only when it differs.
    // A rate found that no divisor gives is kept as it is, with a divisor of 0, until the
    // program sets a rate.
    std::uint8_t appliedFormat_ = uart::kFirmwareLcr;  // LCR bits 0-5
    int appliedDivisor_ = uart::kFirmwareDivisor;
    bool appliedBreak_ = false;
    bool appliedDtr_ = false, appliedRts_ = false;
    unsigned lineRate_ = uart::kFirmwareRate;  // of the last non-zero divisor the latch closed on
    bool hasModemLines_ = true;
    bool flowRefused_ = false;  // the device cannot keep the flow control asked for

    // Receiver: bytes taken from the kernel as they come (up to kReceiveBacklog), with their
    // faults, which the LSR shows once, from the first reading at which that byte is the one
    // ready to be read. The loop-back path is the chip's: one frame in the shift register,
    // one byte in the receiver, which a newer byte overwrites with the overrun bit set.
    ReceivedQueue<kReceiveBacklog> received_;
    Nanos lastLargeTake_ = -kUnheldAfterLargeTake;
    bool atBound_ = false;                         // reading stopped at the backlog's bound
    std::optional<std::uint64_t> droppedAtBound_;  // the kernel's count of dropped input then
    bool faultsShown_ = false;
    std::optional<std::pair<std::uint8_t, Nanos>> loopShift_;  // byte and its arrival
    std::uint8_t loopRbr_ = 0;
    bool loopReady_ = false;
    bool overrun_ = false;
    std::uint8_t rbr_ = 0;

    // Virtual transmitter, double-buffered as on the chip: a holding register and a shift
    // register that is busy for one character time at the current settings. A byte goes
    // to the device when it moves into the shift register.
    std::optional<std::uint8_t> holding_;
    Nanos heldSince_ = 0;
    // No frame yet: far enough back that no byte follows one back to back.
    static constexpr Nanos kNeverShifted = -kSecond * 1'000'000;
    Nanos shiftEnd_ = kNeverShifted;
    bool driverDrained_ = false;  // the driver held no output when last asked, and got none since

    // Modem status: levels and counters at the last look, and the latched change bits.
    uart::ModemInputs lastInputs_;
    ChangeCounts lastCounts_;
    bool countsKnown_ = false;
    std::uint8_t deltas_ = 0;
};

}  // namespace quintrel
