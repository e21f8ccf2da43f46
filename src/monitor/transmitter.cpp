// The test transmitter on menu item 9 and the one-line monitor of both directions on
// rows 20 and 21.
#include "core/program.h"
#include "core/console_layout.h"
#include "bus/uart_registers.h"

namespace quintrel {

namespace {
enum TestMode : std::int16_t { kOff = 0, kManual = 1, kAutoInc = 2, kAutoRep = 3 };
constexpr std::int16_t kFirstTestChar = 32;
constexpr std::int16_t kLastTestChar = 126;
}  // namespace

void Program::changeTestMode() {
    checkpoint();
    holdAllKeys();
    state.monitor.testMode = static_cast<std::int16_t>(state.monitor.testMode + state.menu.step);
    if (state.monitor.testMode < kOff) state.monitor.testMode = kAutoRep;
    if (state.monitor.testMode > kAutoRep) state.monitor.testMode = kOff;
    keepKeysForManual();
    showTestMode();
}

void Program::showTestMode() {
    checkpoint();
    drawStatusLine();
    writeValueField(layout::kTestRow, tables.testModeNames[state.monitor.testMode]);
    if (state.monitor.testMode > kOff) {
        // Fields, positions and testChar carry over from the previous mode.
        drawMonitorLabels();
    } else {
        const std::string blankRow(layout::kScreenCols, ' ');
        for (int row : {layout::kMonitorRow, layout::kMonitorLowRow}) {
            console_.setCursor(row, layout::kFirstCol);
            console_.writeLine(blankRow);
        }
        state.monitor.xmitCol = 0;
        state.monitor.recvCol = 0;
    }
    keepKeysForManual();
    // On the way back from terminal mode the keys are enabled once F3 is re-armed.
    if (!state.terminal.terminalActive) enableAllKeys();
}

// MANUAL sends every key typed ahead, a paste whole; otherwise nothing on the main screen
// reads them one by one, and a full type-ahead must not keep the menu's keys behind a paste.
void Program::keepKeysForManual() { keyboard_.setBackPressure(state.monitor.testMode == kManual); }

void Program::drawMonitorLabels() {
    checkpoint();
    for (auto [pos, label] : {std::pair{layout::kRecvLabel, "Recv :"}, std::pair{layout::kXmitLabel, "Xmit :"}}) {
        console_.setCursor(pos.row, pos.col);
        console_.useReverseColours();
        console_.writeLine(label);
        console_.useNormalColours();
    }
}

void Program::monitorStep() {
    checkpoint();
    holdAllKeys();
    if (transmitterReady() && takeTestChar()) sendTestChar();
    // Something is under way: passes stay on the fast tick, so that a burst into the chip's
    // one-byte receiver is taken in time, and come when the transmitter frees while a byte
    // waits for it.
    if (state.monitor.testMode != kManual || keyboard_.typeAheadSize() > 0)
        passWhenTransmitterFree();
    else
        pacer_.keepFastTick();
    receiveMonitorBytes();
    enableAllKeys();
}

bool Program::transmitterReady() {
    return (readLineStatus() & uart::kLsrThrEmpty) != 0;
}

// In MANUAL a key is taken only once the transmitter is free, so that a key typed while it
// is busy waits in the type-ahead instead of being lost.
bool Program::takeTestChar() {
    if (state.monitor.testMode != kManual) return true;
    const std::string key = keyboard_.pollKey();
    if (key.empty()) return false;
    state.monitor.testChar = static_cast<unsigned char>(key[0]);  // 0 for a key without a code
    return true;
}

void Program::sendTestChar() {
    transmitShownByte(state.monitor.testChar);
    if (state.monitor.testMode == kAutoInc) ++state.monitor.testChar;
    if (state.monitor.testChar > kLastTestChar) state.monitor.testChar = kFirstTestChar;
}

// A byte to the transmitter (its low 8 bits), shown in the transmit field while a test mode
// shows the field and the echo is on.
void Program::transmitShownByte(int value) {
    const bool shown = state.monitor.localEcho && state.monitor.testMode > kOff;
    if (shown) showMonitorByte(value, state.monitor.xmitCol, layout::kXmitFieldCol);
    ports_.writePort(port().dataPort, value);
    if (state.monitor.xmitCol >= layout::kFieldCells) state.monitor.xmitCol = 0;
}

// Every byte that is ready is taken, up to a bound: a bus without a UART reads "data
// ready" for ever, and the screen, the keys and the signals must go on meanwhile. The
// bound is well above what a pass can gather from a real line.
void Program::receiveMonitorBytes() {
    constexpr int kMaxBytesPerPass = 64;
    for (int taken = 0; taken < kMaxBytesPerPass; ++taken) {
        if ((readLineStatus() & uart::kLsrDataReady) == 0) return;
        state.monitor.recvByte = static_cast<std::int16_t>(ports_.readPort(port().dataPort));
        showMonitorByte(state.monitor.recvByte, state.monitor.recvCol, layout::kRecvFieldCol);
    }
}

// One byte in a monitor field at `cell`: two hexadecimal digits over each other, or its
// character on the first row. The cell behind it becomes the reverse cursor cell, except
// after the last cell, where a normal space ends the field.
void Program::showMonitorByte(int value, std::int16_t& cell, int baseCol) {
    using namespace layout;
    const int col = baseCol + cell;
    const bool lastCell = cell == kFieldCells - 1;
    if (state.monitor.asciiMode) {
        if (value < 32 || value > 127) return;  // not shown, and the cell stays
        console_.setCursor(kMonitorRow, col);
        console_.writeText(std::string(1, static_cast<char>(value)));
        if (!lastCell) console_.useReverseColours();
        console_.writeText(" ");
    } else {
        const std::string digits = formatHex2(value);
        console_.setCursor(kMonitorRow, col);
        console_.writeText(digits.substr(0, 1));
        console_.setCursor(kMonitorLowRow, col);
        console_.writeText(digits.substr(1, 1));
        if (!lastCell) console_.useReverseColours();
        console_.setCursor(kMonitorRow, col + 1);
        console_.writeText(" ");
        console_.setCursor(kMonitorLowRow, col + 1);
        console_.writeText(" ");
    }
    console_.useNormalColours();
    cell = lastCell ? std::int16_t{0} : static_cast<std::int16_t>(cell + 1);
}

}  // namespace quintrel
