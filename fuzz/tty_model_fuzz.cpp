// Fuzzes the tty-backed 8250 over the fake serial device, with failures and reopens, as a
// careful driver uses it: it writes a byte only when the holding register is empty and reads
// while data is ready, and takes an LSR of 0xFF (no 8250 sets bit 7) as an empty bus.
// Each record is one operation:
//   [0][byte]  the driver sends a byte          [1][n]  the device receives n bytes
//   [2]        the driver reads what is ready   [3][n]  n x 10 ms pass, the device is serviced
//   [4]        the device goes away             [5][v]  reopening works or not (v & 1)
//   [6][d]     the driver sets the rate and format (divisor d+1, LCR from d)
//   [7][m]     the driver writes the MCR (DTR, RTS, LOOP)   [8][v] the driver's output is pending or not
// Checks: bytes reach the other side in order and none is invented; without a failure none
// is lost; a device that comes back gets the settings the registers hold then, written
// while it was away or before (as a device that never went away got them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "devices/serial_uart.h"
#include "pacing/clock.h"
#include "bus/uart_registers.h"
#include "support/fake_serial.h"

#include "fuzz_check.h"

using namespace quintrel;
using namespace quintrel::uart;
using test::FakeSerial;
using test::Wire;

namespace {

// True if `part` is `whole` with some elements left out, the order kept.
bool isSubsequence(const std::vector<std::uint8_t>& part, const std::vector<std::uint8_t>& whole) {
    std::size_t j = 0;
    for (std::uint8_t b : part) {
        while (j < whole.size() && whole[j] != b) ++j;
        if (j == whole.size()) return false;
        ++j;
    }
    return true;
}

// What the device was set to, as far as the program's registers reach it.
struct DeviceSettings {
    SerialLine line;
    bool dtr = false, rts = false, breakOn = false;
    bool operator==(const DeviceSettings&) const = default;
};

DeviceSettings settingsOf(const Wire& wire) {
    DeviceSettings s{wire.line, wire.levels.dtr, wire.levels.rts, false};
    for (const auto& call : wire.calls) {
        if (call == "break on") s.breakOn = true;
        if (call == "break off") s.breakOn = false;
    }
    return s;
}

struct Rig {
    Rig() : uart(std::make_unique<FakeSerial>(wire), clock), mirror(std::make_unique<FakeSerial>(mirrorWire), clock) {}

    Wire wire;
    ManualClock clock;
    SerialUart uart;
    // Given the same settings writes on a device that never goes away.
    Wire mirrorWire;
    SerialUart mirror;
    bool failures = false;  // the device has gone away at least once
    bool loop = false;      // the driver has LOOP set
    std::vector<std::uint8_t> fromDevice, readFromDevice;  // line bytes the device got, the driver read
    std::vector<std::uint8_t> toDevice, loopSent, loopRead;  // bytes the driver wrote, off and in LOOP
    bool away = false;  // the device is away since the last look
};

// A write of a setting, to the device under test and to the one that never goes away.
void writeSetting(Rig& rig, int offset, std::uint8_t value) {
    rig.uart.writeRegister(offset, value);
    rig.mirror.writeRegister(offset, value);
}

std::uint8_t lineStatus(Rig& rig) { return rig.uart.readRegister(kLineStatus); }

// The data register is the divisor latch while DLAB is set (a rate change cut short by a
// loss may leave it so): the driver then keeps off it.
// It also reads back LOOP.
bool dataRegisterReachable(Rig& rig) {
    rig.loop = (rig.uart.readRegister(kModemControl) & kMcrLoop) != 0;
    return !(rig.uart.readRegister(kLineControl) & kLcrDlab);
}

void readReady(Rig& rig) {
    if (!dataRegisterReachable(rig)) return;
    for (int n = 0; n < 4096; ++n) {
        const std::uint8_t lsr = lineStatus(rig);
        if (lsr == 0xFF || !(lsr & kLsrDataReady)) return;
        const std::uint8_t byte = rig.uart.readRegister(kData);
        (rig.loop ? rig.loopRead : rig.readFromDevice).push_back(byte);
    }
}

// The chip holds one received byte: in loop-back a careful driver takes each echo before it
// sends the next byte.
void awaitEcho(Rig& rig) {
    for (int tries = 0; tries < 2000; ++tries) {
        rig.clock.advance(10 * kMillisecond);
        const std::uint8_t lsr = lineStatus(rig);
        if (lsr == 0xFF) return;
        readReady(rig);
        if (lsr & kLsrTransmitterEmpty) return;
    }
}

void sendByte(Rig& rig, std::uint8_t byte) {
    if (!dataRegisterReachable(rig)) return;
    for (int tries = 0; tries < 2000; ++tries) {  // 20 s covers a frame at the slowest rate
        const std::uint8_t lsr = lineStatus(rig);
        if (lsr == 0xFF) return;  // an empty bus: the byte goes nowhere
        if (lsr & kLsrThrEmpty) {
            rig.uart.writeRegister(kData, byte);
            (rig.loop ? rig.loopSent : rig.toDevice).push_back(byte);
            if (rig.loop) awaitEcho(rig);
            return;
        }
        rig.clock.advance(10 * kMillisecond);
        if (rig.loop) readReady(rig);  // the driver keeps up with its own echo
    }
}

// Written whether the device is there or not, as the program's own settings routines do.
void setFormat(Rig& rig, std::uint8_t d) {
    const std::uint8_t format = static_cast<std::uint8_t>(d & 0x1F);
    writeSetting(rig, kLineControl, static_cast<std::uint8_t>(format | kLcrDlab));
    writeSetting(rig, kData, static_cast<std::uint8_t>(d + 1));
    writeSetting(rig, kInterruptEnable, 0);
    writeSetting(rig, kLineControl, format);
}

void setModemControl(Rig& rig, std::uint8_t m) {
    // The driver changes LOOP only with everything sent and read, so each byte has one way.
    bool loop = (m & kMcrLoop) != 0;
    dataRegisterReachable(rig);
    if (loop != rig.loop) {
        rig.clock.advance(20 * kSecond);
        readReady(rig);
        const std::uint8_t lsr = lineStatus(rig);
        if (lsr == 0xFF || !(lsr & kLsrTransmitterEmpty)) loop = rig.loop;
    }
    const auto lines = static_cast<std::uint8_t>(m & (kMcrDtr | kMcrRts));
    writeSetting(rig, kModemControl, static_cast<std::uint8_t>(lines | (loop ? kMcrLoop : 0)));
}

void service(Rig& rig, Nanos by) {
    rig.clock.advance(by);
    rig.uart.service();
    if (rig.away && !rig.uart.lost()) {  // it is back
        FUZZ_REQUIRE(settingsOf(rig.wire) == settingsOf(rig.mirrorWire));
        rig.away = false;
    }
}

// The device goes; the program's next look at the line status and the modem status finds
// it gone.
void goAway(Rig& rig) {
    if (rig.wire.failed) return;
    rig.wire.failed = true;
    rig.failures = true;
    lineStatus(rig);
    rig.uart.readRegister(kModemStatus);
    rig.away = rig.uart.lost();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig rig;
    std::size_t i = 0;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        switch (next() % 9) {
            case 0: sendByte(rig, next()); break;
            case 1:
                for (int n = next() % 16; n > 0; --n) {
                    const auto byte = static_cast<std::uint8_t>(rig.fromDevice.size() * 7 + 1);
                    rig.fromDevice.push_back(byte);
                    rig.wire.incoming.push_back(byte);
                }
                break;
            case 2: readReady(rig); break;
            case 3: service(rig, static_cast<Nanos>(next()) * 10 * kMillisecond); break;
            case 4: goAway(rig); break;
            case 5: rig.wire.reopenWorks = next() & 1; break;
            case 6: setFormat(rig, next()); break;
            case 7: setModemControl(rig, next()); break;
            default: rig.wire.outputPending = next() & 1; break;
        }
    }
    // The end: the device is back and the driver drains both ways.
    rig.wire.reopenWorks = true;
    rig.wire.outputPending = false;
    lineStatus(rig);
    service(rig, 2 * SerialUart::kRetryInterval);
    rig.clock.advance(20 * kSecond);
    lineStatus(rig);
    readReady(rig);
    dataRegisterReachable(rig);
    if (rig.loop) setModemControl(rig, 0);
    readReady(rig);

    FUZZ_REQUIRE(isSubsequence(rig.readFromDevice, rig.fromDevice));
    FUZZ_REQUIRE(isSubsequence(rig.wire.sent, rig.toDevice));
    FUZZ_REQUIRE(isSubsequence(rig.loopRead, rig.loopSent));
    if (!rig.failures) {
        FUZZ_REQUIRE(rig.readFromDevice == rig.fromDevice);
        FUZZ_REQUIRE(rig.wire.sent == rig.toDevice);
        FUZZ_REQUIRE(rig.loopRead == rig.loopSent);
    }
    return 0;
}
