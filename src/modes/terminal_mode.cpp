// Terminal mode: a bare full-screen terminal on the selected UART, and the way back to the
// main menu that the data scope shares.
#include "core/program.h"
#include "core/screen_layout.h"
#include "platform/uart_registers.h"

namespace quintrel {

namespace {
// About a second of 1 ms passes: a transmitter that stays busy longer is taken for dead.
constexpr int kTransmitterWaitPasses = 1000;
}  // namespace

void Program::onKeyF3() {
    dispatchKeyEvents();
    state.terminal.leaveMode = false;
    if (state.monitor.asciiMode)
        runTerminalMode();
    else
        runScopeMode();
}

void Program::runTerminalMode() {
    dispatchKeyEvents();
    for (int key : {keyUp, keyLeft, keyRight, keyDown}) holdKey(key);
    console_.clearScreen();
    state.terminal.terminalActive = true;
    console_.writeLine("F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu");
    console_.writeLine("");
    rearmKey(keyF3, &Program::onTerminalF3);
    while (!state.terminal.leaveMode) {
        pacer_.waitForNextPass();
        dispatchKeyEvents();
        state.terminal.keyText = keyboard_.pollKey();
        if (!state.terminal.keyText.empty()) {
            terminalSendKey();
            pacer_.keepFastTick();  // more keys may wait in the type-ahead, one a pass
        }
        terminalReceive();
    }
    leaveDataMode();
}

// Waits, one pass at a time, until the transmitter holding register is empty. False when
// it stays full for about a second: the byte is then dropped rather than the screen frozen.
bool Program::waitForTransmitter() {
    for (int pass = 0;; ++pass) {
        if (ports_.readPort(port().lineStatusPort) & uart::kLsrThrEmpty) return true;
        if (pass >= kTransmitterWaitPasses) return false;
        pacer_.keepFastTick();
        pacer_.waitForNextPass();
    }
}

// One received byte per pass; while the device holds more, the next pass comes at once.
void Program::hurryWhileDataWaits() {
    if (ports_.readPort(port().lineStatusPort) & state.settings.dataReadyMask) pacer_.hurryNextPass();
}

void Program::terminalSendKey() {
    dispatchKeyEvents();
    if (!waitForTransmitter()) return;
    const auto code = static_cast<std::uint8_t>(state.terminal.keyText[0]);
    ports_.writePort(port().dataPort, code);
    if (!state.monitor.localEcho) return;
    console_.setColours(0, 7);
    if (state.monitor.asciiMode) {
        console_.writeText(state.terminal.keyText);
    } else {
        console_.writeText(formatHex2(code));
        console_.writeText(" ");
    }
    console_.setColours(7, 0);
}

void Program::terminalReceive() {
    dispatchKeyEvents();
    if (!(ports_.readPort(port().lineStatusPort) & state.settings.dataReadyMask)) return;
    state.monitor.recvByte = static_cast<std::int16_t>(ports_.readPort(port().dataPort));
    const auto byte = static_cast<std::uint8_t>(state.monitor.recvByte);
    if (state.monitor.asciiMode) {
        // A received line feed is not shown: 13 alone starts the next row.
        if (byte != '\n') console_.writeText(std::string(1, static_cast<char>(byte)));
    } else {
        console_.writeText(formatHex2(byte));
        console_.writeText(" ");
    }
    hurryWhileDataWaits();
}

void Program::onTerminalF3() {
    dispatchKeyEvents();
    state.terminal.leaveMode = true;
}

void Program::leaveDataMode() {
    dispatchKeyEvents();
    drawMainScreen();
    showTestMode();
    rearmKey(keyF3, &Program::onKeyF3);
    state.terminal.terminalActive = false;
    enableAllKeys();
}

}  // namespace quintrel
