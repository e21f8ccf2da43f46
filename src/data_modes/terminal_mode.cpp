// Terminal mode: a bare full-screen terminal on the selected UART, and the way back to the
// main menu that the data scope shares.
#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

void Program::onKeyF3() {
    checkpoint();
    state.terminal.leaveMode = false;
    if (state.monitor.asciiMode)
        runTerminalMode();
    else
        runScopeMode();
}

void Program::runTerminalMode() {
    checkpoint();
    for (int key : {keyUp, keyLeft, keyRight, keyDown}) holdKey(key);
    // The line tools belong to the main screen: here their keys are sent like F4.
    for (int key : kToolKeys) disableKey(key);
    console_.clearScreen();
    state.terminal.terminalActive = true;
    keyboard_.setBackPressure(true);  // every key typed ahead is sent, a paste whole
    console_.writeLine("F1=ASCII/HEX F2=ECHO/NOECHO F3=Return to Main Menu");
    console_.writeLine("");
    rearmKey(keyF3, &Program::onTerminalF3);
    while (!state.terminal.leaveMode) {
        pacer_.waitForNextPass();
        checkpoint();
        if (state.terminal.mappedNext >= 0) {
            terminalSendMapped();  // one byte a pass: the next key waits for the pass after
            paceTypedKeys();
        } else if (!keyWaitsForTransmitter()) {
            state.terminal.keyText = keyboard_.pollKey();
            if (!state.terminal.keyText.empty()) {
                terminalSendKey();
                paceTypedKeys();
            }
        }
        terminalReceive();
        if (zmodemOffer_ != ZmodemStartDetector::Offer::none) takeUpZmodemStart();
        sendSourceBytes();
    }
    if (state.terminal.mappedNext >= 0) terminalSendMapped();  // the key's bytes go out whole
    leaveDataMode();
}

void Program::terminalSendKey() {
    checkpoint();
    if (!waitForTransmitter()) return;
    auto code = static_cast<std::uint8_t>(state.terminal.keyText[0]);
    if (!terminalMaps_.empty()) {
        const MappedBytes mapped = terminalMaps_.sent(code);
        code = mapped.bytes[0];  // every sent map gives at least one byte
        if (mapped.count > 1) state.terminal.mappedNext = mapped.bytes[1];
    }
    ports_.writePort(port().dataPort, code);
    if (!state.monitor.localEcho) return;
    console_.useReverseColours();
    if (state.monitor.asciiMode) {
        console_.writeText(state.terminal.keyText);
    } else {
        console_.writeText(formatHex2(code));
        console_.writeText(" ");
    }
    console_.useNormalColours();
}

// The second byte of a sent map, at the line's pace as a key of its own. Its echo in HEX
// display shows it; the ASCII echo showed the key as typed.
void Program::terminalSendMapped() {
    checkpoint();
    const auto code = static_cast<std::uint8_t>(state.terminal.mappedNext);
    state.terminal.mappedNext = -1;
    if (!waitForTransmitter()) return;
    ports_.writePort(port().dataPort, code);
    if (!state.monitor.localEcho || state.monitor.asciiMode) return;
    console_.useReverseColours();
    console_.writeText(formatHex2(code));
    console_.writeText(" ");
    console_.useNormalColours();
}

void Program::terminalReceive() {
    checkpoint();
    if (!(readLineStatus() & state.settings.dataReadyMask)) return;
    state.monitor.recvByte = static_cast<std::int16_t>(ports_.readPort(port().dataPort));
    const auto byte = static_cast<std::uint8_t>(state.monitor.recvByte);
    if (settings_.zmodemAuto) noticeZmodemStart(byte);
    if (state.monitor.asciiMode && !terminalMaps_.empty()) {
        terminalShowMapped();
    } else if (state.monitor.asciiMode) {
        // A received line feed is not shown: 13 alone starts the next row.
        const char glyph = static_cast<char>(byte);
        if (byte != '\n') console_.writeText(std::string_view(&glyph, 1));
    } else {
        console_.writeText(formatHex2(byte));
        console_.writeText(" ");
    }
    hurryAfterReceivedByte();
}

// The received maps change what the ASCII display shows; the HEX display shows the bytes
// as they came. A line feed a map makes is not shown either.
void Program::terminalShowMapped() {
    for (const std::uint8_t shown : terminalMaps_.received(static_cast<std::uint8_t>(state.monitor.recvByte))) {
        const char glyph = static_cast<char>(shown);
        if (shown != '\n') console_.writeText(std::string_view(&glyph, 1));
    }
}

void Program::onTerminalF3() {
    checkpoint();
    state.terminal.leaveMode = true;
}

void Program::leaveDataMode() {
    checkpoint();
    drawMainScreen();
    showTestMode();
    rearmKey(keyF3, &Program::onKeyF3);
    state.terminal.terminalActive = false;
    enableAllKeys();
}

}  // namespace quintrel
