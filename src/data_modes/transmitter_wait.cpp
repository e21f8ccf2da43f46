// The pace both data modes keep with the UART: a bounded wait for the transmitter before a
// key is sent, and passes back to back while received bytes come.
#include "core/program.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
// About a second of 1 ms passes: a transmitter that stays busy longer is taken for dead.
constexpr int kTransmitterWaitPasses = 1000;
}  // namespace

// Waits, one pass at a time, until the transmitter holding register is empty. False when
// it stays full for about a second: the byte is then dropped rather than the screen frozen.
bool Program::waitForTransmitter() {
    for (int pass = 0;; ++pass) {
        if (readLineStatus() & uart::kLsrThrEmpty) return true;
        if (pass >= kTransmitterWaitPasses) return false;
        pacer_.keepFastTick();
        pacer_.waitForNextPass();
    }
}

// One received byte per pass; after one, the next pass comes at once, so that a device that
// holds more gives them back to back. Whether more wait is left to that pass's own read of
// the line status: a second read here would clear the error bits of the byte behind.
void Program::hurryAfterReceivedByte() { pacer_.hurryNextPass(); }

}  // namespace quintrel
