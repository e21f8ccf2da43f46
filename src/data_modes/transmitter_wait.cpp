// The pace the data modes and the test transmitter keep with the UART: the next pass when
// the transmitter can take the next byte, a bounded wait for it before a key is sent, and
// passes back to back while received bytes come.
#include "core/program.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
// About a second of 1 ms passes: a transmitter that stays busy longer is taken for dead.
constexpr int kTransmitterWaitPasses = 1000;
}  // namespace

// Waits, one pass at a time, until the transmitter holding register is empty. False when
// it stays full for about a second: the byte is then dropped rather than the screen frozen.
// Under flow control the far end may hold the transmitter for as long as it likes: a key
// is taken from the type-ahead only once the transmitter is free, so that none is dropped
// after the bounded wait and the port's receiver is read meanwhile.
bool Program::keyWaitsForTransmitter() {
    if (settings_.flow[state.settings.comPort] == uart::Flow::none) return false;
    return !(readLineStatus() & uart::kLsrThrEmpty);
}

bool Program::waitForTransmitter() {
    for (int pass = 0;; ++pass) {
        if (readLineStatus() & uart::kLsrThrEmpty) return true;
        if (pass >= kTransmitterWaitPasses) return false;
        passWhenTransmitterFree();
        pacer_.waitForNextPass();
    }
}

// After a key sent: while more wait in the type-ahead (a paste), the next pass comes for the
// next one as the transmitter takes it; otherwise on the short tick.
void Program::paceTypedKeys() {
    if (keyboard_.typeAheadSize() > 0 || state.terminal.mappedNext >= 0)
        passWhenTransmitterFree();
    else
        pacer_.keepFastTick();
}

// Whatever offers the transmitter one byte a pass (a test mode, a key of the type-ahead, a
// paste) asks here for its next pass while a byte waits: it comes when the holding register
// empties (at once when it is empty now), which at a fast rate is well before the short
// tick, so that the line is kept full at every rate. A device that cannot tell keeps the
// short tick.
void Program::passWhenTransmitterFree() { passWhenTransmitterFreeAt(port().dataPort); }

// The same for the transmitter at `dataPort`, which need not be the selected port's.
void Program::passWhenTransmitterFreeAt(std::uint16_t dataPort) {
    pacer_.keepFastTick();
    const PortDevice* device = ports_.bus().deviceAt(dataPort);
    if (!device) return;
    if (const auto freeAt = device->transmitterFreeAt()) pacer_.passBy(*freeAt);
}

// One received byte per pass; after one, the next pass comes at once, so that a device that
// holds more gives them back to back. Whether more wait is left to that pass's own read of
// the line status: a second read here would clear the error bits of the byte behind.
void Program::hurryAfterReceivedByte() { pacer_.hurryNextPass(); }

}  // namespace quintrel
