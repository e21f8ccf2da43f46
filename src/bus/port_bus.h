#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pacing/clock.h"
#include "bus/line_tap.h"
#include "bus/uart_registers.h"

namespace quintrel {

// The PC's standard I/O addresses of COM1 and COM2, each the first of eight registers.
constexpr std::uint16_t kCom1Base = 0x3F8;
constexpr std::uint16_t kCom2Base = 0x2F8;
constexpr std::uint16_t kComBases[2] = {kCom1Base, kCom2Base};
constexpr int kUartRegisterCount = 8;

// What answers at a block of eight I/O addresses: a UART of some kind.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual std::uint8_t readRegister(int offset) = 0;
    virtual void writeRegister(int offset, std::uint8_t value) = 0;
    // Sets every power-on value, as the chip's reset does.
    virtual void reset() = 0;
    // A descriptor that becomes readable when the device has news (received data, a line
    // change), so that a waiting program wakes at once; -1 for none.
    virtual int wakeFd() const { return -1; }
    // The program's wait saw wakeFd readable, or hung up: the device looks, without
    // waiting, what it was.
    virtual void wakeSeen(bool /*hangUp*/) {}
    // Whether received data may wait unwatched until the screen's next frame, which would
    // show it no sooner: little came lately, so the wait holds it without loss, and nobody
    // watches the line (a log needs each byte's time). docs/architecture.md, "hold".
    virtual bool mayHoldInput() const { return false; }
    // The program's wait does not watch wakeFd for data now (a hang-up still wakes it): the
    // next pass reads the device as though it had woken.
    virtual void inputHeld() {}
    // Called once per loop pass while the program idles: lets a device retry a lost link
    // or catch up with its clock.
    virtual void service() {}
    // When the device next changes on its own without its descriptor saying so (a frame
    // ends, a line changes, a retry is due), so that a sleeping program wakes for it. None
    // when nothing is scheduled; a time already past (kPolledDevice) asks for the next short
    // tick, which is how a device that can only be polled keeps being looked at.
    virtual std::optional<Nanos> nextChangeAt() const { return std::nullopt; }
    static constexpr Nanos kPolledDevice = 0;
    // When the transmitter holding register is next empty, so that a source of bytes that
    // offers one a pass is given its pass then and keeps the line full: a time already past
    // (kTransmitterFree) when it is empty now, none when the device cannot tell.
    virtual std::optional<Nanos> transmitterFreeAt() const { return std::nullopt; }
    static constexpr Nanos kTransmitterFree = 0;
    // Whether the device behind it has gone away (unplugged, its far end or connection
    // closed); the chip then has a dead line.
    virtual bool away() const { return false; }
    // The rate the line runs at while the divisor latch holds 0, for a device that keeps a
    // rate no divisor gives (a serial port found at 921600 baud); 0 for none.
    virtual unsigned rateAtZeroDivisor() const { return 0; }
    // The chip's clock, from which the divisor latch gives the rate: clock / (16 x divisor).
    virtual std::uint32_t uartClock() const { return uart::kPcClock; }
    // The flow control the device keeps on its line (none unless given).
    virtual uart::Flow flow() const { return uart::Flow::none; }
    // A short description for the main screen, such as "simulated 8250, loop-back plug".
    virtual std::string describe() const = 0;
    // Who watches the device's line (bytes received and sent, as they pass); none for
    // nobody. The device does not own it.
    void setLineTap(LineTap* tap) { tap_ = tap; }

protected:
    LineTap* tap_ = nullptr;
};

// Byte-wide I/O address space: each 8-byte block may have a device; others read 0xFF.
class PortBus {
public:
    static constexpr std::uint8_t kEmptyBus = 0xFF;

    void attach(std::uint16_t base, PortDevice* device);
    std::uint8_t read(std::uint16_t address) {
        const Mapping* m = find(address);
        return m ? m->device->readRegister(address - m->base) : kEmptyBus;
    }
    void write(std::uint16_t address, std::uint8_t value) {
        ++writes_;
        if (const Mapping* m = find(address)) m->device->writeRegister(address - m->base, value);
    }
    const std::vector<PortDevice*>& devices() const { return devices_; }
    // The device answering at `address`; none for an empty block.
    PortDevice* deviceAt(std::uint16_t address) const;
    // Number of writes so far: a sign of activity for pacing.
    std::uint64_t writeCount() const { return writes_; }
    // Who watches the line of the device at `base` (the log, a shared port), now and for a
    // device attached there later. The bus does not own them.
    void addLineTap(std::uint16_t base, LineTap* tap);
    void removeLineTap(std::uint16_t base, LineTap* tap);

private:
    struct Mapping {
        std::uint16_t base;
        PortDevice* device;
    };
    const Mapping* find(std::uint16_t address) const {
        for (const auto& m : mappings_)
            if (address >= m.base && address < m.base + kUartRegisterCount) return &m;
        return nullptr;
    }
    std::vector<Mapping> mappings_;
    void retap(std::uint16_t base);
    std::vector<PortDevice*> devices_;  // in the order of mappings_
    std::map<std::uint16_t, LineTaps> taps_;  // by base; a device holds a pointer to its own
    std::uint64_t writes_ = 0;
};

// Sees every port access, for tests and diagnostics.
// A byte written to a data register names its sender: 0 the program itself (a key, the test
// transmitter), else the sender number a line source gave it.
struct PortAccess {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    std::uint16_t sender = 0;
    bool operator==(const PortAccess&) const = default;
};

// The program's port facade: readPort and writePort, each a check point before the access.
class Ports {
public:
    explicit Ports(PortBus& bus) : bus_(bus) {}
    void setCheckpointHook(std::function<void()> hook) { checkpoint_ = std::move(hook); }
    void setObserver(std::function<void(const PortAccess&)> observer) { observer_ = std::move(observer); }

    int readPort(int port) {
        if (checkpoint_) checkpoint_();
        const auto address = static_cast<std::uint16_t>(port);
        const std::uint8_t value = bus_.read(address);
        if (observer_) observer_({false, address, value});
        return value;
    }
    void writePort(int port, int value, std::uint16_t sender = 0) {
        if (checkpoint_) checkpoint_();
        const auto address = static_cast<std::uint16_t>(port);
        const auto byte = static_cast<std::uint8_t>(value & 0xFF);
        if (observer_) observer_({true, address, byte, sender});
        bus_.write(address, byte);
    }
    // What the device at `base` says of itself now (its link may change it), with what the
    // description note adds (a shared port's clients); no port access.
    std::string describe(std::uint16_t base) const;
    // Whether the device at `base` has gone away; no port access.
    bool away(std::uint16_t base) const;
    void setDescriptionNote(std::function<std::string(std::uint16_t base)> note) { note_ = std::move(note); }
    // Bytes from outside the program for the port at `base`; none for none.
    void setLineSource(std::uint16_t base, LineSource* source) { sources_[base == kCom2Base] = source; }
    LineSource* lineSource(std::uint16_t base) const { return sources_[base == kCom2Base]; }
    PortBus& bus() { return bus_; }

private:
    PortBus& bus_;
    std::function<void()> checkpoint_;
    std::function<void(const PortAccess&)> observer_;
    std::function<std::string(std::uint16_t)> note_;
    LineSource* sources_[2] = {nullptr, nullptr};
};

}  // namespace quintrel
