// DTR, RTS and LOOP (MCR bits), the choice of port, and the read-back of every setting.
#include "core/program.h"

namespace quintrel {

namespace {
constexpr std::uint8_t kDtrMask = 0x01;
constexpr std::uint8_t kRtsMask = 0x02;
constexpr std::uint8_t kLoopMask = 0x10;
}  // namespace

void Program::applyModemBit(std::int16_t& index, std::uint8_t mask, int row, bool onOffNamed) {
    const int mcr = port().modemControlPort;
    const int saved = ports_.readPort(mcr);
    if (index == 0) {
        index = (saved & mask) ? 1 : 2;
    } else {
        index = stepped(index, state.twoStateCount);
        ports_.writePort(mcr, index == 1 ? (saved | mask) : (saved & ~mask & 0xFF));
    }
    writeValueField(row, onOffNamed ? tables.onOffNames[index] : std::string(index == 1 ? "HI " : "LOW"));
}

void Program::applyDtr() {
    dispatchKeyEvents();
    applyModemBit(state.dtrIndex, kDtrMask, 14, false);
}

void Program::applyRts() {
    dispatchKeyEvents();
    applyModemBit(state.rtsIndex, kRtsMask, 15, false);
}

void Program::applyLoop() {
    dispatchKeyEvents();
    applyModemBit(state.loopIndex, kLoopMask, 16, true);
}

void Program::selectComPort() {
    dispatchKeyEvents();
    state.comPort = stepped(state.comPort, state.twoStateCount);
    writeValueField(9, tables.comPortNames[state.comPort]);
    // Nothing is written to either UART: the new port shows the settings it has.
    refreshAllSettings();
    if (state.testMode == 0) return;
    const std::string blank(30, ' ');
    for (auto [row, col] : {std::pair{20, 7}, std::pair{20, 48}, std::pair{21, 7}, std::pair{21, 48}}) {
        console_.setCursor(row, col);
        console_.writeLine(blank);
    }
    state.recvCol = 0;
    state.xmitCol = 0;
}

void Program::refreshAllSettings() {
    dispatchKeyEvents();
    state.lastModemStatus = -2;  // no byte equals it: the next poll redraws the panel
    state.baudIndex = 0;
    applyBaudRate();
    state.wordLengthIndex = 0;
    applyWordLength();
    state.parityIndex = 0;
    applyParity();
    state.stopBitsIndex = 0;
    applyStopBits();
    state.dtrIndex = 0;
    applyDtr();
    state.rtsIndex = 0;
    applyRts();
    state.loopIndex = 0;
    applyLoop();
    writeValueField(17, tables.testModeNames[state.testMode]);
    writeValueField(18, "NO");
    movePointer();
    drawStatusLine();
    drawHelpLine();
}

}  // namespace quintrel
