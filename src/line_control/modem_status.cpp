// The modem-status panel: the four inputs and their change flags, redrawn when the MSR changes.
#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

// Polls the selected port's modem-status register and, when the byte differs from the last one
// drawn, rewrites all eight panel rows from it.
void Program::pollModemStatus() {
    checkpoint();
    // On an 8250 this read also clears the change flags, so one CTS rise can draw twice: 0x11 with
    // the flag, then 0x10 at the next poll.
    const int value = ports_.readPort(port().modemStatusPort);
    if (value == state.panel.lastModemStatus) return;
    state.panel.lastModemStatus = static_cast<std::int16_t>(value);
    // A key handler run between setCursor and writeLine could move the cursor; a press made
    // meanwhile stays pending.
    holdAllKeys();
    static constexpr std::pair<int, int> kPanel[] = {
        {layout::kCtsRow, uart::kMsrCts},           {layout::kDsrRow, uart::kMsrDsr},
        {layout::kRiRow, uart::kMsrRi},             {layout::kDcdRow, uart::kMsrDcd},
        {layout::kDeltaCtsRow, uart::kMsrDeltaCts}, {layout::kDeltaDsrRow, uart::kMsrDeltaDsr},
        {layout::kTrailingRiRow, uart::kMsrTrailingRi}, {layout::kDeltaDcdRow, uart::kMsrDeltaDcd},
    };
    for (auto [row, mask] : kPanel) {
        console_.setCursor(row, layout::kPanelCol);
        // The blank after HI wipes the W of an earlier LOW.
        console_.writeLine((value & mask) ? "HI " : "LOW");
    }
    enableAllKeys();
}

}  // namespace quintrel
