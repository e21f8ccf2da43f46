// Line errors: the framing, parity, overrun and break bits of every line-status reading the
// program makes, counted per port, and shown on row 23 from the first one on.
#include <cstdio>

#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
constexpr std::uint8_t kErrorBits =
    uart::kLsrOverrun | uart::kLsrParityError | uart::kLsrFramingError | uart::kLsrBreak;
// Bit 7 of an 8250's LSR always reads 0: with it set there is no chip, only an empty bus.
constexpr std::uint8_t kNoChipBit = 0x80;
}  // namespace

std::uint8_t Program::readLineStatus() {
    const auto lsr = static_cast<std::uint8_t>(ports_.readPort(port().lineStatusPort));
    if ((lsr & kErrorBits) && !(lsr & kNoChipBit)) {
        state.tools.errors[state.settings.comPort].add(lsr);
        state.tools.errorPort = state.settings.comPort;
    }
    return lsr;
}

// Redrawn, the keys held, only when the text differs from what row 23 shows.
void Program::pollLineErrors() {
    const int at = state.tools.errorPort;
    if (at == 0) return;
    const LineErrorCounts& e = state.tools.errors[at];
    char text[layout::kToolLineCols + 1];
    std::snprintf(text, sizeof text, "%s line errors: framing %u  parity %u  overrun %u  break %u",
                  tables.comPortNames[at].substr(0, 4).c_str(), e.framing, e.parity, e.overrun, e.breaks);
    std::string line(text);
    line.resize(layout::kToolLineCols, ' ');
    if (console_.text(layout::kLineErrorsRow, layout::kFirstCol, layout::kToolLineCols) == line) return;
    holdAllKeys();
    console_.setCursor(layout::kLineErrorsRow, layout::kFirstCol);
    console_.writeText(line);
    enableAllKeys();
}

}  // namespace quintrel
