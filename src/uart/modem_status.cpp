// The modem-status panel: the four inputs and their change flags, redrawn when the MSR changes.
#include "core/program.h"

namespace quintrel {

void Program::pollModemStatus() {
    dispatchKeyEvents();
    const int value = ports_.readPort(port().modemStatusPort);
    if (value == state.lastModemStatus) return;
    state.lastModemStatus = static_cast<std::int16_t>(value);
    holdAllKeys();
    static constexpr std::pair<int, int> kPanel[] = {
        {10, 0x10}, {11, 0x20}, {12, 0x40}, {13, 0x80},  // CTS, DSR, RI, DCD
        {15, 0x01}, {16, 0x02}, {17, 0x04}, {18, 0x08},  // their change flags
    };
    for (auto [row, mask] : kPanel) {
        console_.setCursor(row, 64);
        console_.writeLine((value & mask) ? "HI " : "LOW");
    }
    enableAllKeys();
}

}  // namespace quintrel
