// Fuzzes the simulated 8250: alone, on a loop-back plug, and two of them on a null-modem
// cable. The first byte picks the set-up; then each record is one operation:
//   [0][chip][offset][value]  write a register      [1][chip][offset]  read a register
//   [2][n]                    let n ms pass         [3][chip][byte]    send one frame carefully
//   [4]                       let 20 s pass: every transmitter must be empty then
// Checks what holds on any chip whatever was written before: the LSR's top bit is 0, no
// interrupt is pending, LCR, scratch and the divisor latch read back as written, the modem
// inputs follow the wiring, a frame sent with the transmitter empty arrives whole when both
// ends share the format, and a transmitter empties once its frames have had their time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "devices/sim_lines.h"
#include "devices/sim_uart.h"
#include "pacing/clock.h"
#include "bus/uart_registers.h"

#include "fuzz_check.h"

using namespace quintrel;
using namespace quintrel::uart;

namespace {

enum class Wiring { Alone, Plug, NullModem };

struct Bench {
    explicit Bench(Wiring w) : wiring(w), cable(a, b) {
        if (wiring == Wiring::Plug) a.connect(&plug);
        if (wiring == Wiring::NullModem) {
            a.connect(&cable);
            b.connect(&cable);
        }
    }
    SimUart& chip(std::uint8_t n) { return wiring == Wiring::NullModem && (n & 1) ? b : a; }
    SimUart& peer(SimUart& c) { return &c == &a ? b : a; }

    Wiring wiring;
    ManualClock clock;
    SimUart a{clock};
    SimUart b{clock};
    LoopbackPlug plug;
    NullModemCable cable;
    // What was written, to check read-back.
    std::uint8_t lcr[2] = {0x03, 0x03}, mcr[2] = {0, 0}, scratch[2] = {0, 0}, dll[2] = {12, 12}, dlm[2] = {0, 0};
    int index(SimUart& c) const { return &c == &a ? 0 : 1; }
};

void noteWrite(Bench& bench, SimUart& c, int offset, std::uint8_t value) {
    const int i = bench.index(c);
    const bool dlab = bench.lcr[i] & kLcrDlab;
    if (offset == kData && dlab) bench.dll[i] = value;
    if (offset == kInterruptEnable && dlab) bench.dlm[i] = value;
    if (offset == kLineControl) bench.lcr[i] = value;
    if (offset == kModemControl) bench.mcr[i] = value;
    if (offset == kScratch) bench.scratch[i] = value;
}

void checkRead(Bench& bench, SimUart& c, int offset, std::uint8_t value) {
    const int i = bench.index(c);
    const bool dlab = bench.lcr[i] & kLcrDlab;
    switch (offset) {
        case kData: if (dlab) FUZZ_REQUIRE(value == bench.dll[i]); break;
        case kInterruptEnable: if (dlab) FUZZ_REQUIRE(value == bench.dlm[i]); else FUZZ_REQUIRE((value & 0xF0) == 0); break;
        case kInterruptId: FUZZ_REQUIRE(value == 0x01); break;
        case kLineControl: FUZZ_REQUIRE(value == bench.lcr[i]); break;
        case kModemControl: FUZZ_REQUIRE(value == bench.mcr[i]); break;
        case kLineStatus: FUZZ_REQUIRE((value & 0x80) == 0); break;
        case kModemStatus: {
            const std::uint8_t mine = bench.mcr[i];
            ModemInputs expected;  // a chip alone has every input low
            if (mine & kMcrLoop) expected = loopbackInputs(mine);
            else if (bench.wiring == Wiring::Plug) expected = {.cts = (mine & kMcrRts) != 0, .dsr = (mine & kMcrDtr) != 0, .ri = false, .dcd = (mine & kMcrDtr) != 0};
            else if (bench.wiring == Wiring::NullModem) {
                const std::uint8_t theirs = bench.mcr[1 - i];
                const bool on = !(theirs & kMcrLoop);  // in loop-back the far end holds its outputs off
                expected = {.cts = on && (theirs & kMcrRts), .dsr = on && (theirs & kMcrDtr), .ri = false, .dcd = on && (theirs & kMcrDtr)};
            }
            FUZZ_REQUIRE((value & 0xF0) == expected.msrLevels());
            break;
        }
        default: FUZZ_REQUIRE(value == bench.scratch[i]); break;
    }
}

std::uint8_t readChecked(Bench& bench, SimUart& c, int offset) {
    const std::uint8_t value = c.readRegister(offset);
    checkRead(bench, c, offset, value);
    return value;
}

void waitIdle(Bench& bench) {
    bench.clock.advance(20 * kSecond);  // longer than two frames at the slowest rate
    for (SimUart* c : {&bench.a, &bench.b}) {
        if (bench.wiring != Wiring::NullModem && c == &bench.b) continue;
        const std::uint8_t lsr = readChecked(bench, *c, kLineStatus);
        FUZZ_REQUIRE((lsr & (kLsrThrEmpty | kLsrTransmitterEmpty)) == (kLsrThrEmpty | kLsrTransmitterEmpty));
    }
}

// Sends one byte with the transmitter empty and checks where it arrives.
void sendCarefully(Bench& bench, SimUart& c, std::uint8_t byte) {
    const int i = bench.index(c);
    if (bench.lcr[i] & kLcrDlab) return;  // the data register is the latch now
    waitIdle(bench);
    SimUart* receiver = nullptr;
    if (bench.mcr[i] & kMcrLoop) receiver = &c;
    else if (bench.wiring == Wiring::Plug) receiver = &c;
    else if (bench.wiring == Wiring::NullModem) receiver = &bench.peer(c);
    if (receiver) {
        const int r = bench.index(*receiver);
        if ((bench.lcr[r] & kLcrDlab) || (receiver != &c && (bench.mcr[r] & kMcrLoop))) receiver = nullptr;
    }
    if (receiver) {
        // Empty the receiver: a reader's frames that would have overrun it wait on the line.
        for (int n = 0; n < 1024 && (readChecked(bench, *receiver, kLineStatus) & kLsrDataReady); ++n)
            readChecked(bench, *receiver, kData);
    }
    c.writeRegister(kData, byte);
    bench.clock.advance(20 * kSecond);
    if (!receiver) return waitIdle(bench);
    const FrameFormat sent = c.format();
    const FrameFormat got = receiver->format();
    const std::uint8_t lsr = readChecked(bench, *receiver, kLineStatus);  // before anything clears its errors
    waitIdle(bench);
    const std::uint8_t value = readChecked(bench, *receiver, kData);
    // Sampled at other settings a frame may give anything, or nothing at all; at the same
    // settings, and with no break held, it arrives whole.
    const bool sameSettings =
        sent.divisor == got.divisor && sent.dataBits == got.dataBits && sent.parityBits == got.parityBits;
    if (sameSettings && !(bench.lcr[i] & kLcrBreak)) {
        FUZZ_REQUIRE(lsr & kLsrDataReady);
        FUZZ_REQUIRE((lsr & (kLsrOverrun | kLsrFramingError)) == 0);
        FUZZ_REQUIRE(value == (byte & ((1u << got.dataBits) - 1)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Bench bench(static_cast<Wiring>(data[0] % 3));
    std::size_t i = 1;
    auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        switch (next() % 5) {
            case 0: {
                SimUart& c = bench.chip(next());
                const int offset = next() & 7;
                const std::uint8_t value = next();
                c.writeRegister(offset, value);
                noteWrite(bench, c, offset, value);
                break;
            }
            case 1: {
                SimUart& c = bench.chip(next());
                readChecked(bench, c, next() & 7);
                break;
            }
            case 2: bench.clock.advance(static_cast<Nanos>(next()) * kMillisecond); break;
            case 3: {
                SimUart& c = bench.chip(next());
                sendCarefully(bench, c, next());
                break;
            }
            default: waitIdle(bench); break;
        }
    }
    return 0;
}
