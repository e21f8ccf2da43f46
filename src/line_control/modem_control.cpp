// DTR, RTS and LOOP (MCR bits), the choice of port, and the read-back of every setting.
#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

void Program::applyModemBit(std::int16_t& index, std::uint8_t mask, int row, bool onOffNamed) {
    const int mcr = port().modemControlPort;
    const int saved = ports_.readPort(mcr);
    if (index == 0) {
        index = (saved & mask) ? 1 : 2;
    } else {
        index = stepped(index, state.settings.twoStateCount);
        ports_.writePort(mcr, index == 1 ? (saved | mask) : (saved & ~mask));
    }
    writeValueField(row, onOffNamed ? tables.onOffNames[index] : std::string(index == 1 ? "HI " : "LOW"));
}

void Program::applyDtr() {
    checkpoint();
    applyModemBit(state.settings.dtrIndex, uart::kMcrDtr, layout::kDtrRow, false);
}

void Program::applyRts() {
    checkpoint();
    applyModemBit(state.settings.rtsIndex, uart::kMcrRts, layout::kRtsRow, false);
}

void Program::applyLoop() {
    checkpoint();
    applyModemBit(state.settings.loopIndex, uart::kMcrLoop, layout::kLoopRow, true);
}

void Program::selectComPort() {
    checkpoint();
    state.settings.comPort = stepped(state.settings.comPort, state.settings.twoStateCount);
    useBaudTableOf(state.settings.comPort);
    writeValueField(layout::kComPortRow, tables.comPortNames[state.settings.comPort]);
    // Nothing is written to either UART: the new port shows the settings it has.
    refreshAllSettings();
    if (state.monitor.testMode != 0) clearMonitorFields();
}

void Program::refreshAllSettings() {
    checkpoint();
    state.panel.lastModemStatus = -2;  // no byte equals it: the next poll redraws the panel
    state.settings.baudIndex = 0;
    applyBaudRate();
    state.settings.wordLengthIndex = 0;
    applyWordLength();
    state.settings.parityIndex = 0;
    applyParity();
    state.settings.stopBitsIndex = 0;
    applyStopBits();
    state.settings.dtrIndex = 0;
    applyDtr();
    state.settings.rtsIndex = 0;
    applyRts();
    state.settings.loopIndex = 0;
    applyLoop();
    writeValueField(layout::kTestRow, tables.testModeNames[state.monitor.testMode]);
    writeValueField(layout::kExitRow, "NO");
    movePointer();
    drawStatusLine();
    drawHelpLine();
}

}  // namespace quintrel
