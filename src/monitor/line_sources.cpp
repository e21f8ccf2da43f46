// Bytes from outside the program for the line (a shared port's clients): sent through the
// port's transmitter beside the program's own, one whenever its holding register is empty.
#include "core/program.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
constexpr std::int16_t kAutoInc = 2;  // AUTO INC and AUTO REP keep the line to themselves
}  // namespace

// On both ports, whichever screen the loop pass belongs to: the main screen, terminal mode,
// the data scope and the VT console call it once a pass, after the program's own byte of
// the pass, so that a key typed goes first and a source's bytes fill the line's gaps. The
// selected port's test transmitter in AUTO INC or AUTO REP keeps its pattern whole, and a
// break held on a line (the LCR's break bit) would swallow them: the source's bytes wait
// then, and so do the writers behind it. While bytes wait the next pass comes as the transmitter
// empties, so that a source keeps the line full at every rate.
void Program::sendSourceBytes() {
    for (std::int16_t com = 1; com <= 2; ++com) {
        LineSource* source = ports_.lineSource(kComBases[com - 1]);
        if (!source || !source->hasByte()) continue;
        const bool selected = com == state.settings.comPort;
        if (selected && state.monitor.testMode >= kAutoInc) continue;
        const UartPortRow& row = portTable[com];
        if (ports_.readPort(row.lineControlPort) & uart::kLcrBreak) continue;
        const int lsr = selected ? readLineStatus() : ports_.readPort(row.lineStatusPort);
        if (lsr & uart::kLsrThrEmpty) {
            const LineSource::Byte byte = source->takeByte();
            ports_.writePort(row.dataPort, byte.value, byte.sender);
        }
        if (source->hasByte()) passWhenTransmitterFreeAt(row.dataPort);
    }
}

}  // namespace quintrel
